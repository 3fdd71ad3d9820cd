#include "output/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace vellordin {
namespace {

// The standard's test vectors, and a message added in pieces digests as it does whole.
TEST(Sha256Test, GivesTheKnownDigestsInLowercaseHex) {
  struct Case {
    std::string message;
    std::string hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Case& test : cases) {
    Sha256 whole;
    ASSERT_TRUE(whole.Add(test.message.data(), test.message.size()));
    EXPECT_EQ(whole.Hex(), test.hex) << test.message;
    Sha256 pieces;
    for (const char c : test.message) ASSERT_TRUE(pieces.Add(&c, 1));
    EXPECT_EQ(pieces.Hex(), test.hex) << test.message;
  }
}

}  // namespace
}  // namespace vellordin
