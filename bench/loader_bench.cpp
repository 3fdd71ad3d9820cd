// How fast does LoadMesh turn OBJ text into vertex records, and how much memory does it hold at
// its peak? Loads a generated grid of 1,000,000 quads (6,000,000 vertex records) and reports
// bytes of OBJ text and vertex records per second, and the process's peak resident memory
// beside the sum of what the reader must hold at once: the file's text, its temporary tables
// and the vertex array. The glTF reader (LoadGltf) reads the same sheet from binary glTF, and a
// larger one from a file of about 100 MB, for records per second against the OBJ reader's.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "scene/gltf_scene.h"
#include "scene/mesh.h"

namespace vellordin {
namespace {

constexpr int kGridQuads = 1000;  // per side: 1,000,000 faces
constexpr int kGridPoints = kGridQuads + 1;

class ObjWriter {
 public:
  explicit ObjWriter(std::FILE* file) : file_(file) {}
  ~ObjWriter() { Flush(); }

  void Text(const char* text) {
    for (; *text != '\0'; ++text) Char(*text);
  }
  void Char(char c) {
    if (used_ == sizeof buffer_) Flush();
    buffer_[used_++] = c;
  }
  void Real(double value) {
    if (sizeof buffer_ - used_ < 64) Flush();
    used_ = static_cast<std::size_t>(
        std::to_chars(buffer_ + used_, buffer_ + sizeof buffer_, value, std::chars_format::fixed, 6)
            .ptr -
        buffer_);
  }
  void Number(long value) {
    if (sizeof buffer_ - used_ < 32) Flush();
    used_ = static_cast<std::size_t>(
        std::to_chars(buffer_ + used_, buffer_ + sizeof buffer_, value).ptr - buffer_);
  }
  void Flush() {
    std::fwrite(buffer_, 1, used_, file_);
    used_ = 0;
  }

 private:
  std::FILE* file_;
  char buffer_[1 << 16];
  std::size_t used_ = 0;
};

// A gently waving sheet: every grid point has its own position, texture coordinate and
// (not unit-length) normal, and every quad refers to its four corners.
void WriteGrid(std::FILE* file) {
  ObjWriter out(file);
  out.Text("# generated grid for the loader benchmark\n");
  for (int j = 0; j < kGridPoints; ++j) {
    for (int i = 0; i < kGridPoints; ++i) {
      const double x = i * 0.01;
      const double y = j * 0.01;
      out.Text("v ");
      out.Real(x);
      out.Char(' ');
      out.Real(y);
      out.Char(' ');
      out.Real(0.1 * std::sin(x) * std::cos(y));
      out.Char('\n');
    }
  }
  for (int j = 0; j < kGridPoints; ++j) {
    for (int i = 0; i < kGridPoints; ++i) {
      out.Text("vt ");
      out.Real(static_cast<double>(i) / kGridQuads);
      out.Char(' ');
      out.Real(static_cast<double>(j) / kGridQuads);
      out.Char('\n');
    }
  }
  for (int j = 0; j < kGridPoints; ++j) {
    for (int i = 0; i < kGridPoints; ++i) {
      const double x = i * 0.01;
      const double y = j * 0.01;
      out.Text("vn ");
      out.Real(-0.1 * std::cos(x) * std::cos(y));
      out.Char(' ');
      out.Real(0.1 * std::sin(x) * std::sin(y));
      out.Text(" 2.000000\n");
    }
  }
  for (int j = 0; j < kGridQuads; ++j) {
    for (int i = 0; i < kGridQuads; ++i) {
      const long corners[4] = {j * kGridPoints + i + 1, j * kGridPoints + i + 2,
                               (j + 1) * kGridPoints + i + 2, (j + 1) * kGridPoints + i + 1};
      out.Char('f');
      for (long corner : corners) {
        out.Char(' ');
        out.Number(corner);
        out.Char('/');
        out.Number(corner);
        out.Char('/');
        out.Number(corner);
      }
      out.Char('\n');
    }
  }
}

// The same kind of sheet as one binary glTF file of `quads` x `quads` quads: float positions,
// the same non-unit normals and texture coordinates, one vertex per grid point, and 32-bit
// indices making each quad the triangles a b c and a c d, the OBJ reader's six records.
// Returns the file's size.
std::size_t WriteGltfGrid(std::FILE* file, int quads) {
  const std::size_t points =
      static_cast<std::size_t>(quads + 1) * static_cast<std::size_t>(quads + 1);
  const std::size_t indices = 6 * static_cast<std::size_t>(quads) * static_cast<std::size_t>(quads);
  const std::size_t positionBytes = 12 * points, texCoordBytes = 8 * points,
                    indexBytes = 4 * indices;
  const std::size_t binBytes = 2 * positionBytes + texCoordBytes + indexBytes;
  const std::string p = std::to_string(points);
  std::string json =
      "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
      "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,"
      "\"NORMAL\":1,\"TEXCOORD_0\":2},\"indices\":3}]}],\"buffers\":[{\"byteLength\":" +
      std::to_string(binBytes) + "}],\"bufferViews\":[" +
      "{\"buffer\":0,\"byteOffset\":0,\"byteLength\":" + std::to_string(positionBytes) + "}," +
      "{\"buffer\":0,\"byteOffset\":" + std::to_string(positionBytes) +
      ",\"byteLength\":" + std::to_string(positionBytes) + "}," +
      "{\"buffer\":0,\"byteOffset\":" + std::to_string(2 * positionBytes) +
      ",\"byteLength\":" + std::to_string(texCoordBytes) + "}," +
      "{\"buffer\":0,\"byteOffset\":" + std::to_string(2 * positionBytes + texCoordBytes) +
      ",\"byteLength\":" + std::to_string(indexBytes) + "}],\"accessors\":[" +
      "{\"bufferView\":0,\"componentType\":5126,\"count\":" + p + ",\"type\":\"VEC3\"}," +
      "{\"bufferView\":1,\"componentType\":5126,\"count\":" + p + ",\"type\":\"VEC3\"}," +
      "{\"bufferView\":2,\"componentType\":5126,\"count\":" + p + ",\"type\":\"VEC2\"}," +
      "{\"bufferView\":3,\"componentType\":5125,\"count\":" + std::to_string(indices) +
      ",\"type\":\"SCALAR\"}]}";
  json.append((4 - json.size() % 4) % 4, ' ');
  auto put32 = [file](std::size_t value) {
    const auto word = static_cast<std::uint32_t>(value);
    std::fwrite(&word, 4, 1, file);
  };
  std::fwrite("glTF", 1, 4, file);
  put32(2);
  put32(28 + json.size() + binBytes);
  put32(json.size());
  std::fwrite("JSON", 1, 4, file);
  std::fwrite(json.data(), 1, json.size(), file);
  put32(binBytes);
  std::fwrite("BIN", 1, 4, file);  // with its NUL
  auto grid = [quads](auto value) {
    for (int j = 0; j <= quads; ++j) {
      for (int i = 0; i <= quads; ++i) value(i * 0.01, j * 0.01, i, j);
    }
  };
  std::vector<float> row;
  auto flush = [&] {
    std::fwrite(row.data(), sizeof(float), row.size(), file);
    row.clear();
  };
  grid([&](double x, double y, int, int) {
    row.insert(row.end(), {static_cast<float>(x), static_cast<float>(y),
                           static_cast<float>(0.1 * std::sin(x) * std::cos(y))});
  });
  flush();
  grid([&](double x, double y, int, int) {
    row.insert(row.end(), {static_cast<float>(-0.1 * std::cos(x) * std::cos(y)),
                           static_cast<float>(0.1 * std::sin(x) * std::sin(y)), 2.0f});
  });
  flush();
  grid([&](double, double, int i, int j) {
    row.insert(row.end(), {static_cast<float>(i) / static_cast<float>(quads),
                           static_cast<float>(j) / static_cast<float>(quads)});
  });
  flush();
  std::vector<std::uint32_t> corners;
  const auto side = static_cast<std::uint32_t>(quads + 1);
  for (std::uint32_t j = 0; j < static_cast<std::uint32_t>(quads); ++j) {
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(quads); ++i) {
      const std::uint32_t a = j * side + i, b = a + 1, c = a + side + 1, d = a + side;
      corners.insert(corners.end(), {a, b, c, a, c, d});
    }
  }
  std::fwrite(corners.data(), sizeof(std::uint32_t), corners.size(), file);
  return 28 + json.size() + binBytes;
}

double PeakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
  }
  return 0;
}

constexpr double kMiB = 1024.0 * 1024.0;

void BM_LoadMesh(benchmark::State& state, const std::string& path, std::size_t fileBytes) {
  // One untimed load first: it puts the file in the page cache, and the kernel has memory at
  // hand as it would in a program that has loaded scenes before.
  LoadMesh(path);
  std::uint32_t vertexCount = 0;
  for (auto _ : state) {
    Mesh mesh = LoadMesh(path);
    benchmark::DoNotOptimize(mesh.vertices.data());
    vertexCount = mesh.vertexCount();
    state.PauseTiming();
    mesh = Mesh{};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileBytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * vertexCount);

  // What the reader needs at once: the text, the tables (three doubles per position and
  // normal, two per texture coordinate, a completeness flag per slot, twelve 32-bit numbers
  // per face) and the vertex array.
  const double points = static_cast<double>(kGridPoints) * kGridPoints;
  const double faces = static_cast<double>(kGridQuads) * kGridQuads;
  const double tables = points * (24 + 16 + 24 + 3) + faces * 48;
  const double vertices = static_cast<double>(vertexCount) * sizeof(Vertex);
  state.counters["text_MiB"] = static_cast<double>(fileBytes) / kMiB;
  state.counters["tables_MiB"] = tables / kMiB;
  state.counters["vertices_MiB"] = vertices / kMiB;
  state.counters["needed_MiB"] = (static_cast<double>(fileBytes) + tables + vertices) / kMiB;
  state.counters["peak_MiB"] = PeakResidentMiB();
}

// The glTF reader on the same kind of sheet: records per second to hold against the OBJ
// reader's, from the file in the page cache to the scene's records.
void BM_LoadGltf(benchmark::State& state, const std::string& path, std::size_t fileBytes) {
  LoadGltf(path);
  std::size_t records = 0;
  for (auto _ : state) {
    GltfMeshes read = LoadGltf(path);
    benchmark::DoNotOptimize(read.meshes.data());
    records = read.meshes.at(0).vertices.size();
    state.PauseTiming();
    read = GltfMeshes{};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileBytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
  state.counters["file_MiB"] = static_cast<double>(fileBytes) / kMiB;
  state.counters["peak_MiB"] = PeakResidentMiB();
}

}  // namespace
}  // namespace vellordin

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  std::string path = "/tmp/vellordin-loader-XXXXXX.obj";
  const int fd = mkstemps(path.data(), 4);
  if (fd < 0) {
    std::perror("mkstemps");
    return 1;
  }
  std::FILE* file = fdopen(fd, "wb");
  vellordin::WriteGrid(file);
  const long size = std::ftell(file);
  std::fclose(file);

  benchmark::RegisterBenchmark("LoadMesh/1000000_quads", vellordin::BM_LoadMesh, path,
                               static_cast<std::size_t>(size))
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5)
      ->UseRealTime();
  // The OBJ file's sheet, and one large enough to make a binary glTF file of about 100 MB.
  std::vector<std::string> gltfPaths;
  for (const int quads : {vellordin::kGridQuads, 1340}) {
    std::string gltfPath = "/tmp/vellordin-loader-XXXXXX.glb";
    const int gltfFd = mkstemps(gltfPath.data(), 4);
    if (gltfFd < 0) {
      std::perror("mkstemps");
      return 1;
    }
    std::FILE* gltfFile = fdopen(gltfFd, "wb");
    const std::size_t gltfSize = vellordin::WriteGltfGrid(gltfFile, quads);
    std::fclose(gltfFile);
    benchmark::RegisterBenchmark(("LoadGltf/" + std::to_string(quads * quads) + "_quads").c_str(),
                                 vellordin::BM_LoadGltf, gltfPath, gltfSize)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseRealTime();
    gltfPaths.push_back(gltfPath);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(path.c_str());
  for (const std::string& gltfPath : gltfPaths) std::remove(gltfPath.c_str());
  return 0;
}
