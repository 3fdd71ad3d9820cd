// Inputs that the fuzz targets (fuzz/) once found to crash or misbehave, each with what the
// reader must do with it now.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "scene/input_error.h"
#include "scene/mesh.h"
#include "scene/scene.h"

namespace vellordin {
namespace {

struct FuzzFinding {
  const char* label;
  std::string_view objText;
  const char* outcome;  // the error text, or "" when the mesh loads
};

std::ostream& operator<<(std::ostream& out, const FuzzFinding& f) { return out << f.label; }

const FuzzFinding kObjFindings[] = {
    {"Placeholder", "v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 1/1/1 1/1/1 1/1/1\n", ""},
};

class ObjFuzzFindings : public ::testing::TestWithParam<FuzzFinding> {};

TEST_P(ObjFuzzFindings, AreReadOrRejectedCleanly) {
  std::string outcome;
  try {
    const Mesh mesh = ParseMesh(GetParam().objText, "fuzz.obj");
    EXPECT_EQ(mesh.vertexCount, mesh.vertices.size());
  } catch (const InputError& e) {
    outcome = e.what();
  }
  EXPECT_EQ(outcome, GetParam().outcome);
}

INSTANTIATE_TEST_SUITE_P(Findings, ObjFuzzFindings, ::testing::ValuesIn(kObjFindings),
                         [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace vellordin
