/*
 * Checks that the threaded, vectorised projection writes the same coefficient bits as the single
 * reference implementation, and that it reports progress, stops on request and passes failures on
 * as its callers expect. The comparison tests share a table of scene factories: each run bakes its
 * own fresh scene, because a projection writes its results into the records it is given. The
 * sample set is built from a seeded jitter generator, so both sides of a comparison integrate over
 * identical samples. The vector width is limited through a setting outside the options, so the
 * tests that change it put it back to 8 when they finish. The progress, cancellation and failure
 * tests observe the engine through small sinks rather than through the coefficients.
 */
#include "engine/fast_projection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/projection.h"
#include "engine/reference_projection.h"
#include "engine/sample_set.h"
#include "engine/simd_accumulation.h"
#include "generated_scenes.h"

namespace vellordin {
namespace {

using testing::AddQuad;
using testing::MakeFloor;
using testing::MakeKnot;
using testing::MakeShadowScene;
using testing::MakeSphere;
using testing::NullSink;
using testing::SceneOf;

// Counts reports, checks their order and notices overlapping calls; can run an action on
// the first report.
class CheckingSink : public ProgressSink {
 public:
  void SetProgressPosition(int percent) override {
    // A report is a pair of calls: this one marks the sink busy and SetEtaText clears the mark. If
    // a second thread arrives between the two, the exchange returns true and one overlap is
    // counted. A position that is never followed by its text would make the next report count as
    // an overlap too.
    if (busy_.exchange(true)) overlaps.fetch_add(1);
    std::lock_guard lock(mutex_);
    percents.push_back(percent);
    // The action runs with mutex_ held, so it must not report to this sink itself. An empty
    // std::function throws when called, hence the test for one before the call.
    if (percents.size() == 1 && onFirstReport) onFirstReport();
  }
  void SetEtaText(const std::string& text) override {
    // A text must end in a newline. Violations are counted rather than asserted here, because this
    // can run on a worker thread; the test checks the total afterwards.
    if (text.empty() || text.back() != '\n') badTexts.fetch_add(1);
    busy_.store(false);
  }

  std::vector<int> percents;
  // Atomic because they are raised outside the mutex, possibly by calls that really do overlap.
  std::atomic<int> overlaps{0};
  std::atomic<int> badTexts{0};
  std::function<void()> onFirstReport;

 private:
  std::atomic<bool> busy_{false};
  std::mutex mutex_;
};

// Fails the way an allocation does, on whichever thread makes the report.
class FailingSink : public ProgressSink {
 public:
  void SetProgressPosition(int percent) override {
    // Throwing at 30 rather than at once lets the projection get well under way first, so the
    // failure strikes while work is still in progress.
    if (percent >= 30) throw std::bad_alloc();
  }
  void SetEtaText(const std::string&) override {}
};

// An axis-aligned box of half size h standing with its bottom face exactly on z = 0.
Mesh MakeBoxOnFloor(double h) {
  Mesh box;
  const double t = 2.0 * h;
  // The corners of each face run so that the right-hand rule gives the outward normal passed with
  // them: here the edges +y then +x give -z. With h = 0.5 the box spans -0.5 to 0.5 in x and y and
  // 0 to 1 in z.
  AddQuad(box, {{-h, -h, 0}, {-h, h, 0}, {h, h, 0}, {h, -h, 0}}, {0, 0, -1});
  AddQuad(box, {{-h, -h, t}, {h, -h, t}, {h, h, t}, {-h, h, t}}, {0, 0, 1});
  AddQuad(box, {{-h, -h, 0}, {h, -h, 0}, {h, -h, t}, {-h, -h, t}}, {0, -1, 0});
  AddQuad(box, {{h, -h, 0}, {h, h, 0}, {h, h, t}, {h, -h, t}}, {1, 0, 0});
  AddQuad(box, {{h, h, 0}, {-h, h, 0}, {-h, h, t}, {h, h, t}}, {0, 1, 0});
  AddQuad(box, {{-h, h, 0}, {-h, -h, 0}, {-h, -h, t}, {-h, h, t}}, {-1, 0, 0});
  return box;
}

struct SceneCase {
  const char* name;
  // Builds a new scene on each call, so no bake starts from the results of another.
  std::function<std::unique_ptr<Scene>()> make;
};

const SceneCase kScenes[] = {
    {"SphereTorusFloor", [] { return MakeShadowScene(360); }},
    {"KnotOverFloor",
     [] {
       return SceneOf({MakeKnot({0, 0, 0.9}, 1.0, 10, 3), MakeFloor(0.0, 2.5, 6)});
     }},
    {"BoxStandingOnFloor",
     [] {
       return SceneOf({MakeBoxOnFloor(0.5), MakeFloor(0.0, 2.0, 6)});
     }},
    {"TwinKnotsEmptyMeshAndOddNormals",
     [] {
       Mesh knot = MakeKnot({0, 0, 0}, 1.0, 8, 3);
       // The copy must be taken before knot is moved from below. The twin lies exactly on the
       // knot, so the two meshes' surfaces coincide.
       Mesh twin = knot;
       // A NaN normal, a zero normal and a negative zero component.
       twin.vertices[0].normal = {std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0};
       twin.vertices[7].normal = {0.0, 0.0, 0.0};
       twin.vertices[12].normal.x = -0.0;
       return SceneOf(
           {std::move(knot), Mesh{}, std::move(twin), MakeSphere({0, 0, 1.5}, 0.4, 3, 6)});
     }},
};

// Compares bytes instead of values: 0.0 and -0.0 count as different, while NaNs with the same bits
// count as equal, which == would get wrong both ways for this purpose. The counter rises only when
// a record differs, and the first three are described in full while the final check gives the
// total.
void ExpectSameBits(const Scene& expected, const Scene& actual, const std::string& what) {
  ASSERT_EQ(expected.meshes.size(), actual.meshes.size());
  int mismatches = 0;
  for (std::size_t m = 0; m < expected.meshes.size(); ++m) {
    const auto& e = expected.meshes[m]->vertices;
    const auto& a = actual.meshes[m]->vertices;
    ASSERT_EQ(e.size(), a.size());
    for (std::size_t v = 0; v < e.size(); ++v) {
      if (std::memcmp(e[v].coefficients.data(), a[v].coefficients.data(),
                      sizeof(TransferCoefficients)) != 0 &&
          ++mismatches <= 3) {
        ADD_FAILURE() << what << ": mesh " << m << " record " << v << " coefficient 0 "
                      << e[v].coefficients[0] << " vs " << a[v].coefficients[0];
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << what;
}

enum class Mode { kFast, kShadowed, kSelfShadowed };

class FastProjectionTest : public ::testing::TestWithParam<std::tuple<int, Mode>> {};

TEST_P(FastProjectionTest, SameBitsAsTheReferenceAtEveryThreadCount) {
  const SceneCase& sceneCase = kScenes[std::get<0>(GetParam())];
  const Mode mode = std::get<1>(GetParam());
  NullSink sink;
  // The default grid, and a small odd one: 289 samples fill neither the cache blocks nor the
  // eight-sample groups.
  for (const auto& [seed, grid] : {std::pair{1u, kSampleGrid}, {20261215u, 17}}) {
    // Seeded afresh for each pair, so the samples depend only on this seed and grid. A grid of 17
    // gives 289 = 36 * 8 + 1 samples, which leaves one over after the groups of eight.
    JitterGenerator jitter;
    jitter.Seed(seed);
    SampleSet samples;
    BuildSampleSet(samples, jitter, grid);

    ProjectionOptions options;
    options.fast = mode == Mode::kFast;
    options.selfShadow = mode == Mode::kSelfShadowed;
    auto reference = sceneCase.make();
    // The reference is baked once per sample set and mode, before the thread count is varied; all
    // three engine runs are held against it.
    ASSERT_TRUE(ProjectTransferReference(*reference, samples, sink, options));
    for (unsigned threads : {1u, 2u, 7u}) {
      // Fast mode runs on two-lane or (where the processor has them) four- or eight-lane
      // vectors.
      LimitVectorLanes(threads == 1 ? 8 : threads == 2 ? 2 : 4);
      auto scene = sceneCase.make();
      // Whatever a record held before is replaced.
      for (auto& mesh : scene->meshes) {
        for (Vertex& v : mesh->vertices) v.coefficients.fill(7.0);
      }
      options.threads = threads;
      ASSERT_TRUE(ProjectTransferFast(*scene, samples, sink, options));
      ExpectSameBits(*reference, *scene,
                     std::string(sceneCase.name) + " seed " + std::to_string(seed) + " threads " +
                         std::to_string(threads));
    }
    // The last pass, with seven threads, leaves the limit at 4, so it is raised again for whatever
    // runs next.
    LimitVectorLanes(8);
  }
}

// Each coefficient is its own projection: a bake of fewer bands gives the first bands^2
// coefficients of a full one, bit for bit, on every vector width.
TEST(FastProjectionBandsTest, FewerBandsGiveTheLeadingCoefficientsOfAFullBake) {
  JitterGenerator jitter;
  jitter.Seed(5);
  SampleSet samples;
  BuildSampleSet(samples, jitter, 23);
  NullSink sink;
  for (const SceneCase& sceneCase : kScenes) {
    auto full = sceneCase.make();
    // This bake and the shorter ones differ only in bands, thread count and vector width, so a
    // mismatch can come only from those.
    ASSERT_TRUE(ProjectTransferFast(*full, samples, sink, ProjectionOptions{}));
    for (const int lanes : {8, 4, 2}) {
      LimitVectorLanes(lanes);
      for (int bands = 1; bands < kBandCount; ++bands) {
        auto scene = sceneCase.make();
        ProjectionOptions options;
        options.bands = bands;
        options.threads = 2;
        ASSERT_TRUE(ProjectTransferFast(*scene, samples, sink, options));
        int mismatches = 0;
        for (std::size_t m = 0; m < full->meshes.size(); ++m) {
          const auto& expected = full->meshes[m]->vertices;
          const auto& actual = scene->meshes[m]->vertices;
          for (std::size_t v = 0; v < expected.size(); ++v) {
            // The comparison binds tighter than +=, so each differing record adds 1. Only the
            // leading coefficients are compared: for bands = 2 that is 4 doubles, and nothing is
            // asked of those after them.
            mismatches +=
                std::memcmp(expected[v].coefficients.data(), actual[v].coefficients.data(),
                            sizeof(double) * static_cast<std::size_t>(bands * bands)) != 0;
          }
        }
        EXPECT_EQ(mismatches, 0) << sceneCase.name << " lanes " << lanes << " bands " << bands;
      }
    }
    LimitVectorLanes(8);
  }
}

// Four scenes times three modes make twelve tests. The names are joined from scene and mode, such
// as KnotOverFloorShadowed; GoogleTest needs them unique and free of spaces and punctuation, so a
// new scene's name must be too.
INSTANTIATE_TEST_SUITE_P(
    ScenesAndModes, FastProjectionTest,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kScenes))),
                       ::testing::Values(Mode::kFast, Mode::kShadowed, Mode::kSelfShadowed)),
    [](const auto& param) {
      const Mode mode = std::get<1>(param.param);
      return std::string(kScenes[std::get<0>(param.param)].name) + (mode == Mode::kFast ? "Fast"
                                                                    : mode == Mode::kShadowed
                                                                        ? "Shadowed"
                                                                        : "SelfShadowed");
    });

TEST(FastProjectionDispatchTest, ProjectTransferGivesTheReferenceBitsOnEveryCore) {
  SampleSet samples;
  auto scene = MakeShadowScene(200);
  NullSink sink;
  ProjectionOptions options;
  options.fast = false;
  options.seed = 77;
  // The sample set goes in unbuilt and ProjectTransfer fills it from options.seed. Building a
  // second set below from the same seed shows that the seed alone fixes the samples, before the
  // coefficients are compared.
  ASSERT_TRUE(ProjectTransfer(*scene, samples, sink, options));

  JitterGenerator sameJitter;
  sameJitter.Seed(77);
  SampleSet sameSamples;
  BuildSampleSet(sameSamples, sameJitter);
  ASSERT_EQ(std::memcmp(&samples[0], &sameSamples[0],
                        sizeof(Sample) * static_cast<std::size_t>(sameSamples.size())),
            0);
  auto reference = MakeShadowScene(200);
  ASSERT_TRUE(ProjectTransferReference(*reference, sameSamples, sink, options));
  ExpectSameBits(*reference, *scene, "ProjectTransfer");
}

TEST(FastProjectionProgressTest, ReportsEveryStepInOrderFromOneThreadAtATime) {
  JitterGenerator jitter;
  jitter.Seed(3);
  SampleSet samples;
  BuildSampleSet(samples, jitter);
  struct Case {
    std::function<std::unique_ptr<Scene>()> make;
    bool fast;
    unsigned threads;
  };
  const Case cases[] = {
      {[] { return MakeShadowScene(2000); }, true, 2},
      {[] { return MakeShadowScene(2000); }, false, 7},
      {[] { return SceneOf({MakeBoxOnFloor(0.5)}); }, false, 2},  // 36 records: 36 reports
      {[] { return SceneOf({}); }, false, 2},                     // no records: no report
  };
  for (const Case& c : cases) {
    auto scene = c.make();
    std::uint32_t total = 0;
    for (const auto& mesh : scene->meshes) total += mesh->vertexCount();
    CheckingSink sink;
    ProjectionOptions options;
    options.fast = c.fast;
    options.threads = c.threads;
    ASSERT_TRUE(ProjectTransferFast(*scene, samples, sink, options));
    std::vector<int> expected;
    // One report is expected per step, with at most 100 steps and no more steps than records. The
    // box's 36 records give 1 to 36, not a jump to 100, and a scene without records gives an empty
    // list.
    for (int p = 1; p <= static_cast<int>(std::min<std::uint32_t>(total, 100)); ++p)
      expected.push_back(p);
    EXPECT_EQ(sink.percents, expected) << total << " records";
    EXPECT_EQ(sink.overlaps.load(), 0);
    EXPECT_EQ(sink.badTexts.load(), 0);
  }
}

TEST(FastProjectionCancelTest, StopsSoonAfterARequestAndStaysUsable) {
  JitterGenerator jitter;
  jitter.Seed(9);
  SampleSet samples;
  BuildSampleSet(samples, jitter);
  for (unsigned threads : {1u, 2u, 7u}) {
    auto scene = MakeShadowScene(20000);
    std::stop_source stop;
    CheckingSink sink;
    // Requests the stop from inside the first report, on the thread making it, so the request
    // lands at a known point with most of the large scene still to do.
    sink.onFirstReport = [&] { stop.request_stop(); };
    ProjectionOptions options;
    options.fast = false;
    options.threads = threads;
    options.stop = stop.get_token();
    EXPECT_FALSE(ProjectTransferFast(*scene, samples, sink, options));
    // Each worker finishes at most the work it had in hand.
    EXPECT_LE(sink.percents.size(), 2u) << threads << " threads";
    EXPECT_EQ(sink.overlaps.load(), 0);
  }
  // A stop requested before the start does no work; the next projection runs normally.
  auto scene = MakeShadowScene(300);
  // The token stays stopped for good, so the later run needs a different one.
  std::stop_source stopped;
  stopped.request_stop();
  CheckingSink sink;
  ProjectionOptions options;
  options.stop = stopped.get_token();
  EXPECT_FALSE(ProjectTransferFast(*scene, samples, sink, options));
  EXPECT_TRUE(sink.percents.empty());
  // A default-constructed token has no stop state and can never request a stop. Since the
  // cancelled run reported nothing, the 100 reports counted below all belong to the second run.
  options.stop = {};
  EXPECT_TRUE(ProjectTransferFast(*scene, samples, sink, options));
  EXPECT_EQ(sink.percents.size(), 100u);
}

TEST(FastProjectionFailureTest, AFailureOnAnyThreadReachesTheCaller) {
  // Memory can run out on any worker of the pool; the projection must end and hand the
  // failure to its caller rather than end the program from a thread of the pool.
  JitterGenerator jitter;
  jitter.Seed(9);
  SampleSet samples;
  BuildSampleSet(samples, jitter);
  // One scene serves all the runs because its coefficients are not examined; only the exception
  // matters. The sink is new each time.
  const auto scene = MakeShadowScene(5000);
  for (bool fast : {true, false}) {
    for (unsigned threads : {1u, 2u, 7u}) {
      FailingSink sink;
      ProjectionOptions options;
      options.fast = fast;
      options.threads = threads;
      EXPECT_THROW(ProjectTransferFast(*scene, samples, sink, options), std::bad_alloc)
          << (fast ? "fast, " : "shadowed, ") << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace vellordin
