// vellordin-bake --progress=json as a farm manager or a CI job reads it: one JSON object per
// line on standard error, in order, ending with how the bake ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "bake_folder.h"
#include "baker_process.h"

namespace vellordin {
namespace {

using nlohmann::json;
using testing::BakeFolderTest;
using testing::BakerLaunch;
using testing::BakerProcess;
using ::testing::ElementsAre;

constexpr const char* kGoodLog =
    "Computing spherical harmonic coefficients...\n"
    "Saving results to file(s)...\n"
    "Task complete.\n";

// The progress lines of standard error; the baker's other lines there (warnings, errors)
// start with its name.
std::vector<json> ProgressLines(const std::string& err) {
  std::vector<json> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("vellordin-bake: ", 0) == 0) continue;
    json parsed = json::parse(line, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << "not JSON: " << line;
    if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
  }
  return lines;
}

int PhaseRank(const std::string& phase) {
  static const std::map<std::string, int> kRanks = {{"load", 0},  {"direct", 1}, {"bounce", 2},
                                                    {"save", 3},  {"done", 4},   {"cancelled", 4},
                                                    {"failed", 4}};
  const auto found = kRanks.find(phase);
  EXPECT_NE(found, kRanks.end()) << phase;
  return found == kRanks.end() ? -1 : found->second;
}

// What holds for every run: the fields, the order of phases and passes, counts and time that
// only grow, and exactly one line saying how the bake ended, the last.
void ExpectWellFormed(const std::vector<json>& lines) {
  ASSERT_FALSE(lines.empty());
  const std::vector<std::string> keys{"phase", "pass",    "passes",  "done",
                                      "total", "percent", "elapsed", "eta"};
  const json* previous = nullptr;
  for (const json& line : lines) {
    SCOPED_TRACE(line.dump());
    std::vector<std::string> lineKeys;
    for (const auto& [key, value] : line.items()) lineKeys.push_back(key);
    std::sort(lineKeys.begin(), lineKeys.end());
    std::vector<std::string> sortedKeys = keys;
    std::sort(sortedKeys.begin(), sortedKeys.end());
    ASSERT_EQ(lineKeys, sortedKeys);
    EXPECT_TRUE(line["elapsed"].is_number());
    EXPECT_TRUE(line["eta"].is_null() || line["eta"].get<int>() >= 0);
    EXPECT_LE(line["done"].get<std::uint64_t>(), line["total"].get<std::uint64_t>());
    if (previous != nullptr) {
      const json& p = *previous;
      EXPECT_GE(PhaseRank(line["phase"]), PhaseRank(p["phase"]));
      EXPECT_GE(line["pass"], p["pass"]);
      EXPECT_EQ(line["passes"], p["passes"]);
      EXPECT_GE(line["done"], p["done"]);
      EXPECT_GE(line["percent"], p["percent"]);
      EXPECT_GE(line["elapsed"], p["elapsed"]);
      EXPECT_LT(PhaseRank(p["phase"]), 4) << "a line after the end";
    }
    previous = &line;
  }
  EXPECT_EQ(PhaseRank(lines.back()["phase"]), 4) << "no line says how the bake ended";
}

// The phases in the order they came, each once.
std::vector<std::string> Phases(const std::vector<json>& lines) {
  std::vector<std::string> phases;
  for (const json& line : lines) {
    if (phases.empty() || phases.back() != line["phase"]) phases.push_back(line["phase"]);
  }
  return phases;
}

class ProgressJsonBakeTest : public BakeFolderTest {};

// The log still goes to standard output, or nowhere with --quiet; the JSON lines are there in
// both cases, though standard error is a pipe.
TEST_F(ProgressJsonBakeTest, SmallBakeReportsEachPhaseThenDone) {
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "--quiet" : "");
    std::vector<std::string> args{"--progress=json", "--seed", "1", "pair.scene"};
    if (quiet) args.insert(args.begin(), "--quiet");
    const auto result = Bake(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, quiet ? "" : kGoodLog);
    const std::vector<json> lines = ProgressLines(result.err);
    ExpectWellFormed(lines);
    EXPECT_THAT(Phases(lines), ElementsAre("load", "direct", "save", "done"));
    // 30 records: at most one report per record, and one line per phase.
    EXPECT_LE(lines.size(), 30u + 4u);
    const json& last = lines.back();
    EXPECT_EQ(last["done"], 30);
    EXPECT_EQ(last["total"], 30);
    EXPECT_EQ(last["percent"], 100);
    EXPECT_EQ(last["passes"], 1);
  }
}

TEST_F(ProgressJsonBakeTest, BouncesReportEveryPassAsOneBar) {
  const auto result =
      Bake({"--progress", "json", "--shadowed", "--bounces", "2", "--seed", "1", "pair.scene"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<json> lines = ProgressLines(result.err);
  ExpectWellFormed(lines);
  EXPECT_THAT(Phases(lines), ElementsAre("load", "direct", "bounce", "save", "done"));
  std::vector<int> passes;
  for (const json& line : lines) {
    EXPECT_EQ(line["passes"], 3);
    const int pass = line["pass"];
    if (line["phase"] == "direct") {
      EXPECT_EQ(pass, 0);
    } else if (line["phase"] == "bounce") {
      EXPECT_GT(pass, 0);
    }
    if (passes.empty() || passes.back() != pass) passes.push_back(pass);
  }
  EXPECT_THAT(passes, ElementsAre(0, 1, 2));
  EXPECT_EQ(lines.back()["total"], 90);  // three passes over 30 records
  EXPECT_EQ(lines.back()["done"], 90);
}

TEST_F(ProgressJsonBakeTest, TheLastLineSaysHowTheBakeEnded) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    const char* phase;
  };
  const Case cases[] = {
      {"a scene that cannot be read", {"nowhere.scene"}, 2, "failed"},
      {"an albedo for no mesh",
       {"--shadowed", "--bounces", "1", "--albedo", "crate=0.5", "pair.scene"},
       2,
       "failed"},
      {"a coefficient file that cannot be written", {"--seed", "1", "pair.scene"}, 1, "failed"},
  };
  std::filesystem::create_directory(folder_ / "plate.shc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--progress=json");
    const auto result = Bake(args);
    EXPECT_EQ(result.exitCode, c.exitCode);
    const std::vector<json> lines = ProgressLines(result.err);
    ExpectWellFormed(lines);
    EXPECT_EQ(lines.front()["phase"], "load");
    EXPECT_EQ(lines.back()["phase"], c.phase);
  }
}

// Interrupted before it projects anything (its log blocks on a full pipe until the signal has
// been taken), the bake ends with a "cancelled" line.
TEST_F(ProgressJsonBakeTest, AnInterruptedBakeEndsCancelled) {
  if (!std::filesystem::exists("/proc/self/status")) {
    GTEST_SKIP() << "needs /proc to see when a signal has been taken";
  }
  BakerProcess baker({"--progress=json", "--seed", "1", "missing.scene"}, folder_,
                     BakerLaunch{true, {}});
  // The warning about the missing mesh comes once the run may be cancelled.
  for (;;) {
    const auto line = baker.ReadErrLine();
    ASSERT_TRUE(line.has_value()) << "no warning";
    if (line->find("absent.obj") != std::string::npos) break;
  }
  baker.Signal(SIGINT);
  baker.WaitUntilTaken(SIGINT);
  const auto result = baker.Finish();
  EXPECT_EQ(result.exitCode, 130);
  const std::vector<json> lines = ProgressLines(result.err);
  ExpectWellFormed(lines);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["phase"], "cancelled");
  EXPECT_TRUE(lines.back()["eta"].is_null());
}

TEST_F(ProgressJsonBakeTest, HelpNamesTheOptionAndAnotherStyleIsAUsageError) {
  const auto help = Bake({"--help"});
  EXPECT_THAT(help.out, ::testing::HasSubstr("--progress"));
  EXPECT_THAT(help.out, ::testing::HasSubstr("Up to date."));
  const auto wrong = Bake({"--progress=xml", "pair.scene"});
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_THAT(wrong.err, ::testing::HasSubstr("--progress"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "plate.shc"));
}

}  // namespace
}  // namespace vellordin
