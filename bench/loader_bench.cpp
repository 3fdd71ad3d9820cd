// How fast does LoadMesh turn OBJ text into vertex records, and how much memory does it hold at
// its peak? Loads a generated grid of 1,000,000 quads (6,000,000 vertex records) and reports
// bytes of OBJ text and vertex records per second, and the process's peak resident memory
// beside the sum of what the reader must hold at once: the file's text, its temporary tables
// and the vertex array.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(path.c_str());
  return 0;
}
