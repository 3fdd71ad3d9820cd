/*
 * Gives each test its own temporary copy of the fixture files, so what it writes or bakes there
 * leaves the originals and other tests alone.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "baker_process.h"

namespace vellordin::testing {

// A fresh folder holding copies of the fixtures, in which the baker runs.
class BakeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vellordin-bake-XXXXXX").string();
    // mkdtemp fills in the X's within pattern itself, so folder_ can take the path only after this
    // call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    for (const auto& entry : std::filesystem::directory_iterator(VELLORDIN_TEST_FIXTURES)) {
      std::filesystem::copy(entry.path(), folder_ / entry.path().filename());
    }
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  BakerProcess::Result Bake(const std::vector<std::string>& args) {
    return RunBaker(args, folder_);
  }

  // A file that cannot be opened gives an empty string, just as an empty file does.
  std::string Read(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Replaces a file of that name; the temporary stream closes as the statement ends, so a
  // following Bake finds the bytes written out.
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
  }

  std::filesystem::path folder_;
};

}  // namespace vellordin::testing
