#include "scene/coefficient_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "child_process.h"
#include "numbered_mesh.h"
#include "scratch_dir.h"

namespace vellordin {
namespace {

using testing::MeshWithFaces;

// The bytes of a double in little-endian order, built from its bits, whatever the host is.
std::string LittleEndian(double value) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  std::string bytes;
  for (int i = 0; i < 8; ++i, bits >>= 8) bytes += static_cast<char>(bits & 0xFF);
  return bytes;
}

// The names of the temporary files ("*.partial") in a folder.
std::vector<std::string> TemporaryFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".partial") names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ExpectedBytes(const Mesh& mesh) {
  std::string bytes;
  for (const Vertex& v : mesh.vertices) {
    for (double c : v.coefficients) bytes += LittleEndian(c);
  }
  return bytes;
}

TEST(CoefficientPathFor, ReplacesTheLastThreeCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"floor.obj", "floor.shc"}, {"MODEL.OBJ", "MODEL.shc"}, {"mesh", "mshc"},
      {"abc", "shc"},             {"dir.v2/a b.obj", "dir.v2/a b.shc"}};
  for (const auto& [mesh, coefficients] : cases) EXPECT_EQ(CoefficientPathFor(mesh), coefficients);
}

TEST(WriteCoefficients, WritesEveryCoefficientBitForBitInLittleEndianOrder) {
  testing::ScratchDir dir;
  Mesh mesh = MeshWithFaces(1, dir.Path("m.shc"));
  const double specials[] = {-0.0,
                             1.0 / 3.0,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::infinity(),
                             std::bit_cast<double>(std::uint64_t{0x7FF8DEADBEEF0001})};
  for (std::size_t i = 0; i < std::size(specials); ++i) mesh.vertices[i].coefficients[i] = specials[i];
  ASSERT_EQ(WriteCoefficients(mesh), std::nullopt);
  const std::string bytes = testing::ReadBytes(mesh.coefficientPath);
  EXPECT_EQ(bytes, ExpectedBytes(mesh));
  EXPECT_EQ(bytes.substr(8, 8), std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8));  // 1.0
}

TEST(WriteCoefficients, WritesOneRecordOf128BytesPerVertex) {
  testing::ScratchDir dir;
  const std::pair<std::uint32_t, std::uintmax_t> cases[] = {{10, 7680}, {1, 768}, {0, 0}, {200, 153600}};
  for (const auto& [faces, size] : cases) {
    const Mesh mesh = MeshWithFaces(faces, dir.Path(std::to_string(faces) + "faces.shc"));
    ASSERT_EQ(WriteCoefficients(mesh), std::nullopt);
    EXPECT_EQ(std::filesystem::file_size(mesh.coefficientPath), size) << faces;
  }
}

TEST(WriteCoefficients, ReplacesTheWholeFile) {
  testing::ScratchDir dir;
  const std::string path = dir.Path("m.shc");
  ASSERT_EQ(WriteCoefficients(MeshWithFaces(10, path)), std::nullopt);
  // A smaller mesh leaves a file of exactly its size; of two meshes saved to one path, the
  // later one wins.
  const Mesh later = MeshWithFaces(1, path, 1000.0);
  ASSERT_EQ(WriteCoefficients(MeshWithFaces(2, path)), std::nullopt);
  ASSERT_EQ(WriteCoefficients(later), std::nullopt);
  EXPECT_EQ(testing::ReadBytes(path), ExpectedBytes(later));
}

// Another process's save in progress looks just like a leftover of a killed one, so neither
// is touched.
TEST(WriteCoefficients, LeavesOtherTemporaryFilesAlone) {
  testing::ScratchDir dir;
  const std::string path = dir.Path("m.shc");
  dir.Write("m.shc.partial", "left by an older version");
  dir.Write("m.shc.a1B2c3.partial", "another save in progress");
  const Mesh mesh = MeshWithFaces(1, path);
  ASSERT_EQ(WriteCoefficients(mesh), std::nullopt);
  EXPECT_EQ(testing::ReadBytes(path), ExpectedBytes(mesh));
  EXPECT_EQ(TemporaryFiles(dir.root()),
            (std::vector<std::string>{"m.shc.a1B2c3.partial", "m.shc.partial"}));
  EXPECT_EQ(testing::ReadBytes(dir.Path("m.shc.a1B2c3.partial")), "another save in progress");
}

// A new file gets what the umask allows; a replaced one keeps what its owner gave it.
TEST(WriteCoefficients, GivesNewFilesTheUmasksPermissionsAndKeepsThoseOfReplacedOnes) {
  testing::ScratchDir dir;
  struct Case {
    mode_t umask;
    int existingMode;  // -1: no file yet
    mode_t expected;
  };
  const Case cases[] = {{022, -1, 0644}, {077, -1, 0600}, {002, -1, 0664},
                        {022, 0640, 0640}, {077, 0664, 0664}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string path = dir.Path(std::to_string(n++) + ".shc");
    if (c.existingMode >= 0) {
      dir.Write(std::to_string(n - 1) + ".shc", "old");
      ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    const mode_t saved = ::umask(c.umask);
    const auto failure = WriteCoefficients(MeshWithFaces(1, path));
    ::umask(saved);
    ASSERT_EQ(failure, std::nullopt);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected);
  }
}

// A save that the process abandons in a signal handler: the write crosses a file-size limit,
// and the SIGXFSZ handler ends the process on the spot, as a second Ctrl-C does. With
// DiscardPendingWrite the temporary file goes too; without it, it stays, as after SIGKILL.
void DiscardAndEnd(int) {
  DiscardPendingWrite();
  ::_exit(42);
}
void EndAtOnce(int) { ::_exit(42); }

TEST(DiscardPendingWrite, RemovesTheTemporaryFileOfASaveCutShortInASignalHandler) {
  for (const bool discard : {true, false}) {
    SCOPED_TRACE(discard);
    testing::ScratchDir dir;
    const std::string path = dir.Path("m.shc");
    const Mesh old = MeshWithFaces(1, path, 5.0);
    ASSERT_EQ(WriteCoefficients(old), std::nullopt);
    const testing::ChildOutcome outcome = testing::RunInChild([&](const auto&) {
      std::signal(SIGXFSZ, discard ? DiscardAndEnd : EndAtOnce);
      rlimit limited{};
      getrlimit(RLIMIT_FSIZE, &limited);
      limited.rlim_cur = 100000;
      setrlimit(RLIMIT_FSIZE, &limited);
      WriteCoefficients(MeshWithFaces(200, path));  // 153,600 bytes
      return 0;
    });
    EXPECT_EQ(outcome.exitCode, 42) << "the handler did not run: " << outcome.report;
    EXPECT_EQ(testing::ReadBytes(path), ExpectedBytes(old));
    EXPECT_EQ(TemporaryFiles(dir.root()).size(), discard ? 0u : 1u);
  }
}

TEST(WriteCoefficients, AMeshWithoutACoefficientPathIsAFailure) {
  const auto failure = WriteCoefficients(MeshWithFaces(1, ""));
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->path.empty());
  EXPECT_FALSE(failure->reason.empty());
}

// Every failure names the path and the system's reason, leaves the old file as it was and
// no temporary file behind.
void ExpectCleanFailure(const std::optional<WriteFailure>& failure, const std::string& path,
                        const std::string& reason) {
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->path, path);
  EXPECT_EQ(failure->reason, reason);
  const std::string folder = path.substr(0, path.find_last_of('/'));
  if (std::filesystem::is_directory(folder)) {
    EXPECT_TRUE(TemporaryFiles(folder).empty());
  }
}

TEST(WriteCoefficients, FailsWhenTheFolderIsMissing) {
  testing::ScratchDir dir;
  const std::string path = dir.Path("no/such/folder/m.shc");
  ExpectCleanFailure(WriteCoefficients(MeshWithFaces(1, path)), path, "No such file or directory");
}

TEST(WriteCoefficients, KeepsTheOldFileWhenTheRenameFails) {
  testing::ScratchDir dir;
  const std::string path = dir.Path("m.shc");
  std::filesystem::create_directory(path);
  dir.Write("m.shc/inside", "old");
  ExpectCleanFailure(WriteCoefficients(MeshWithFaces(1, path)), path, "Is a directory");
  EXPECT_EQ(testing::ReadBytes(path + "/inside"), "old");
}

// A file-size limit makes the write itself fail, as a full disk would; it binds root too.
TEST(WriteCoefficients, KeepsTheOldFileWhenAWriteFails) {
  testing::ScratchDir dir;
  const std::string path = dir.Path("m.shc");
  const Mesh old = MeshWithFaces(1, path, 5.0);
  ASSERT_EQ(WriteCoefficients(old), std::nullopt);

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 100000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const auto failure = WriteCoefficients(MeshWithFaces(200, path));  // 153,600 bytes
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  ExpectCleanFailure(failure, path, "File too large");
  EXPECT_EQ(testing::ReadBytes(path), ExpectedBytes(old));
}

}  // namespace
}  // namespace vellordin
