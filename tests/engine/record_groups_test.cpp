// Grouping identical records: every record is a leader or the copy of exactly one earlier
// record with the same position and normal bits, groups in record order, copies in record
// order, and the grouping a cache keeps is the one made afresh for the scene it is asked for.
#include "engine/record_groups.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/projection_cache.h"
#include "generated_scenes.h"

namespace vellordin {
namespace {

using Key = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                       std::uint64_t>;

// Turns each double into its raw bits, so records match only when identical bit for bit: -0.0 and
// 0.0 become different keys although they compare equal as numbers. Integer keys also give the
// ordered map a strict order whatever the doubles hold, NaN included.
Key KeyOf(const Vertex& v) {
  return {std::bit_cast<std::uint64_t>(v.position.x), std::bit_cast<std::uint64_t>(v.position.y),
          std::bit_cast<std::uint64_t>(v.position.z), std::bit_cast<std::uint64_t>(v.normal.x),
          std::bit_cast<std::uint64_t>(v.normal.y), std::bit_cast<std::uint64_t>(v.normal.z)};
}

// The grouping by its definition, with an ordered map.
RecordGrouping Reference(const Scene& scene) {
  RecordGrouping grouping;
  for (std::uint32_t m = 0; m < scene.meshes.size(); ++m) {
    const Mesh& mesh = *scene.meshes[m];
    // The map starts empty for each mesh, so like records in different meshes never share a group.
    std::map<Key, std::size_t> groupOf;
    std::vector<std::vector<std::uint32_t>> copiesOf;
    std::vector<std::uint32_t> leaders;
    for (std::uint32_t r = 0; r < mesh.vertexCount(); ++r) {
      // The value offered is the index the new group will get, as its leader is pushed only
      // afterwards. For a key already present the map stays as it was and it->second names the
      // earlier group: records A, B, A give groups 0 and 1, and the third record becomes a copy in
      // group 0.
      const auto [it, inserted] = groupOf.try_emplace(KeyOf(mesh.vertices[r]), leaders.size());
      if (inserted) {
        leaders.push_back(r);
        copiesOf.emplace_back();
      } else {
        copiesOf[it->second].push_back(r);
      }
    }
    // Flattens the copies of all meshes into one array, where each group owns a half-open range.
    // Records A, B, A, A in the first mesh give leader 0 with copies [0, 2), holding 2 and 3, and
    // leader 1 with the empty range [2, 2). The end is read after the insert, so the order of
    // these statements matters.
    for (std::size_t g = 0; g < leaders.size(); ++g) {
      const auto begin = static_cast<std::uint32_t>(grouping.copies.size());
      grouping.copies.insert(grouping.copies.end(), copiesOf[g].begin(), copiesOf[g].end());
      grouping.groups.push_back(
          {m, leaders[g], begin, static_cast<std::uint32_t>(grouping.copies.size())});
    }
  }
  return grouping;
}

void ExpectSame(const RecordGrouping& expected, const std::vector<RecordGroup>& groups,
                const std::vector<std::uint32_t>& copies, const std::string& what) {
  // Must come first, as the loop indexes both lists by the same g. A failed ASSERT leaves only
  // this helper; the calling test goes on.
  ASSERT_EQ(groups.size(), expected.groups.size()) << what;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const RecordGroup& a = groups[g];
    const RecordGroup& b = expected.groups[g];
    ASSERT_TRUE(a.mesh == b.mesh && a.leader == b.leader && a.copiesBegin == b.copiesBegin &&
                a.copiesEnd == b.copiesEnd)
        << what << ": group " << g << " is mesh " << a.mesh << " leader " << a.leader
        << " copies [" << a.copiesBegin << ", " << a.copiesEnd << "), expected mesh " << b.mesh
        << " leader " << b.leader << " copies [" << b.copiesBegin << ", " << b.copiesEnd << ")";
  }
  EXPECT_EQ(copies, expected.copies) << what;
}

// A mesh of `count` records drawn from `distinct` positions and normals (seeded), with the
// signed zeros that compare equal as numbers but are other bits.
Mesh RandomMesh(std::uint32_t count, std::uint32_t distinct, std::uint32_t seed) {
  std::mt19937 random(seed);
  // distinct must be at least 1, since 0 - 1 would wrap to the largest unsigned value.
  std::uniform_int_distribution<std::uint32_t> pick(0, distinct - 1);
  Mesh mesh;
  for (std::uint32_t r = 0; r < count; ++r) {
    const std::uint32_t k = pick(random);
    Vertex v;
    // Each k gets a position of its own, because k = 14 * (k / 14) + 7 * (k / 7 % 2) + k % 7. k =
    // 1 and k = 8 both give x = 1, y = 0 and normal z = -1, and differ only in the sign of their
    // zero z.
    v.position = {double(k % 7), double(k / 14), k / 7 % 2 == 0 ? -0.0 : 0.0};
    v.normal = {0.0, 0.0, k % 3 == 0 ? 1.0 : -1.0};
    mesh.vertices.push_back(v);
  }
  return mesh;
}

TEST(RecordGroups, MatchTheirDefinition) {
  struct Case {
    std::string name;
    std::vector<Mesh> meshes;
  };
  std::vector<Case> cases;
  cases.push_back({"no meshes", {}});
  cases.push_back({"an empty mesh between two", {}});
  cases.back().meshes.push_back(RandomMesh(50, 10, 1));
  // Adds no groups, yet still takes an index: the groups of the next mesh must say mesh 2.
  cases.back().meshes.push_back(Mesh{});
  cases.back().meshes.push_back(RandomMesh(50, 10, 2));
  cases.push_back({"every record alike", {}});
  // One possible value, so record 0 leads and the other 299 are its copies.
  cases.back().meshes.push_back(RandomMesh(300, 1, 3));
  cases.push_back({"every record its own", {}});
  cases.back().meshes.push_back(RandomMesh(70, 1u << 30, 4));
  cases.push_back({"many of few, signed zeros", {}});
  cases.back().meshes.push_back(RandomMesh(5000, 140, 5));
  cases.push_back({"a sphere and a floor", {}});
  cases.back().meshes.push_back(testing::MakeSphere({0, 0, 1}, 1.0, 12, 24));
  cases.back().meshes.push_back(testing::MakeFloor(0.0, 3.0, 8));
  for (Case& c : cases) {
    // The meshes are moved out of the case, which is why the loop takes it by non-const reference;
    // only its name is read afterwards.
    const std::unique_ptr<Scene> scene = testing::SceneOf(std::move(c.meshes));
    std::vector<RecordGroup> groups;
    std::vector<std::uint32_t> copies;
    GroupRecords(*scene, groups, copies);
    ExpectSame(Reference(*scene), groups, copies, c.name);
  }
}

TEST(RecordGroups, ACacheKeepsTheGroupingOfTheSceneItIsAskedFor) {
  std::vector<Mesh> two;
  two.push_back(RandomMesh(400, 60, 6));
  two.push_back(testing::MakeFloor(0.0, 2.0, 4));
  const std::unique_ptr<Scene> scene = testing::SceneOf(std::move(two));
  std::vector<Mesh> other;
  other.push_back(RandomMesh(90, 20, 7));
  const std::unique_ptr<Scene> otherScene = testing::SceneOf(std::move(other));

  ProjectionCache cache;
  const RecordGrouping* first = &cache.Grouping(*scene);
  ExpectSame(Reference(*scene), first->groups, first->copies, "first");
  // The same address shows that the cache handed back the grouping it kept; the comparison after
  // it shows that the contents still hold.
  EXPECT_EQ(&cache.Grouping(*scene), first);
  ExpectSame(Reference(*scene), cache.Grouping(*scene).groups, cache.Grouping(*scene).copies,
             "kept");
  // Records of other counts are another scene: grouped afresh.
  const RecordGrouping& regrouped = cache.Grouping(*otherScene);
  ExpectSame(Reference(*otherScene), regrouped.groups, regrouped.copies, "other scene");
}

}  // namespace
}  // namespace vellordin
