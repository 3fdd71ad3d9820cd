// Writes the benchmarks' generated scenes as a scene file and OBJ quad meshes, for
// whole-process and multi-process measurements (bench/scripts/spread_overhead.py).
//
//   write_bench_scene shadow RECORDS FOLDER   sphere + torus + floor, about RECORDS records
//   write_bench_scene model TRIANGLES FOLDER  a knot of about TRIANGLES triangles over a floor
//
// Writes FOLDER/bench.scene and one OBJ file per mesh, positions and normals printed with 17
// significant digits; the reader gives back the records the benchmarks use, up to the
// renormalisation of each normal.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "generated_scenes.h"

namespace {

void WriteMesh(const vellordin::Mesh& mesh, const std::filesystem::path& path) {
  std::ofstream out(path);
  char line[256];
  // Six records per quad, corners 0, 1, 2, 0, 2, 3: the quad's corners are records 0, 1, 2, 5.
  for (std::size_t q = 0; q + 6 <= mesh.vertices.size(); q += 6) {
    for (const std::size_t r : {q, q + 1, q + 2, q + 5}) {
      const auto& v = mesh.vertices[r];
      std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\nvn %.17g %.17g %.17g\n",
                    v.position.x, v.position.y, v.position.z, v.normal.x, v.normal.y, v.normal.z);
      out << line;
    }
    const std::size_t base = q / 6 * 4;
    std::snprintf(line, sizeof line, "f %zu/1/%zu %zu/1/%zu %zu/1/%zu %zu/1/%zu\n", base + 1,
                  base + 1, base + 2, base + 2, base + 3, base + 3, base + 4, base + 4);
    out << line;
  }
  out << "vt 0 0\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: write_bench_scene shadow|model COUNT FOLDER\n");
    return 2;
  }
  const std::string kind = argv[1];
  const auto count = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const std::filesystem::path folder = argv[3];
  std::filesystem::create_directories(folder);
  const auto scene = kind == "model" ? vellordin::testing::MakeModelOverFloor(count)
                                     : vellordin::testing::MakeShadowScene(count);
  std::ofstream list(folder / "bench.scene");
  for (std::size_t m = 0; m < scene->meshes.size(); ++m) {
    const std::string name = scene->names[scene->meshes[m]->nameIndex];
    WriteMesh(*scene->meshes[m], folder / (name + ".obj"));
    list << '"' << name << ".obj\" \"" << name << "\"\n";
  }
  return 0;
}
