// The writer and the readers when the system works against them: folders that refuse files,
// disks that fill, processes killed in the middle of a save, files larger than memory, and
// files of millions of faces that are wrong. Faults that need a privilege or a kernel feature
// run in a forked child and are skipped, with the reason, where they cannot be set up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "child_process.h"
#include "scene/coefficient_file.h"
#include "scene/input_error.h"
#include "scene/mesh.h"
#include "scene/scene.h"
#include "scene/worker_threads.h"
#include "numbered_mesh.h"
#include "scratch_dir.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELLORDIN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELLORDIN_SANITIZED 1
#endif
#endif

namespace vellordin {
namespace {

using testing::ChildOutcome;
using testing::ExpectChildReport;
using testing::kChildCannotSetUp;
using testing::LimitAddressSpace;
using testing::MeshWithFaces;
using testing::ReadBytes;
using testing::RunInChild;
using testing::ScratchDir;
using Report = std::function<void(std::string)>;

// The file's bytes as the writer must produce them (the hosts here are little-endian).
std::string BytesOf(const Mesh& mesh) {
  static_assert(std::endian::native == std::endian::little);
  std::string bytes;
  for (const Vertex& v : mesh.vertices) {
    bytes.append(reinterpret_cast<const char*>(v.coefficients.data()), sizeof v.coefficients);
  }
  return bytes;
}

// The temporary files ("*.partial") in the folder of path, by full path, sorted.
std::vector<std::string> TemporaryFilesBeside(const std::string& path) {
  std::vector<std::string> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it(std::filesystem::path(path).parent_path(), error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (it->path().extension() == ".partial") found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// How a failed save left things, in one line that a test compares as a whole.
std::string AfterFailedSave(const std::optional<WriteFailure>& failure, const std::string& path,
                            const std::string& oldBytes) {
  std::string state = failure ? "failed: " + failure->reason : "saved";
  if (failure && failure->path != path) state += " (names " + failure->path + ")";
  state += ReadBytes(path) == oldBytes ? ", old file intact" : ", old file changed";
  state += TemporaryFilesBeside(path).empty() ? ", no temporary file" : ", temporary file left";
  return state;
}

TEST(WriteCoefficientsFault, AFolderPathThatIsAFileFails) {
  // Holds for root too, unlike permissions.
  ScratchDir dir;
  dir.Write("plain.obj", "v 0 0 0\n");
  const std::string path = dir.Path("plain.obj/m.shc");
  const auto failure = WriteCoefficients(MeshWithFaces(1, path, 0.0));
  EXPECT_EQ(AfterFailedSave(failure, path, ""),
            "failed: Not a directory, old file intact, no temporary file");
}

TEST(WriteCoefficientsFault, AFolderWithoutWritePermissionFails) {
  ScratchDir dir;
  const std::string folder = dir.Path("locked");
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/m.shc";
  const Mesh old = MeshWithFaces(1, path, 5.0);
  ASSERT_EQ(WriteCoefficients(old), std::nullopt);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const bool bound = ::access(folder.c_str(), W_OK) != 0;
  const auto failure = bound ? WriteCoefficients(MeshWithFaces(2, path, 9.0)) : std::nullopt;
  ::chmod(folder.c_str(), 0755);
  if (!bound) GTEST_SKIP() << "this user (root?) may write into folders without permission";
  EXPECT_EQ(AfterFailedSave(failure, path, BytesOf(old)),
            "failed: Permission denied, old file intact, no temporary file");
}

// Binds root too: a read-only file system refuses everyone.
TEST(WriteCoefficientsFault, AReadOnlyFileSystemFails) {
  ScratchDir dir;
  const std::string path = dir.Path("m.shc");
  const ChildOutcome outcome = RunInChild([&](const Report& report) {
    std::string why = testing::EnterPrivateMountNamespace(dir.root());
    if (why.empty()) why = testing::MountTmpfs(dir.root(), 1 << 20);
    if (!why.empty()) return report(why), kChildCannotSetUp;
    const Mesh old = MeshWithFaces(1, path, 5.0);
    if (WriteCoefficients(old)) return report("the first save failed"), 1;
    if (::mount(nullptr, dir.root().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return report(std::string("cannot remount read-only: ") + std::strerror(errno)),
             kChildCannotSetUp;
    }
    report(AfterFailedSave(WriteCoefficients(MeshWithFaces(2, path, 9.0)), path, BytesOf(old)));
    return 0;
  });
  ExpectChildReport(outcome, "failed: Read-only file system, old file intact, no temporary file");
}

// A tmpfs of 64 KiB fills up in the middle of the temporary file; the old file stays, the
// torn temporary file goes, and once there is room again the next save succeeds.
TEST(WriteCoefficientsFault, AFullDiskKeepsTheOldFile) {
  ScratchDir dir;
  const std::string path = dir.Path("m.shc");
  const ChildOutcome outcome = RunInChild([&](const Report& report) {
    std::string why = testing::EnterPrivateMountNamespace(dir.root());
    if (why.empty()) why = testing::MountTmpfs(dir.root(), 64 << 10);
    if (!why.empty()) return report(why), kChildCannotSetUp;
    const Mesh old = MeshWithFaces(1, path, 5.0);  // 768 bytes
    if (WriteCoefficients(old)) return report("the first save failed"), 1;
    const Mesh big = MeshWithFaces(200, path, 9.0);  // 153,600 bytes
    report(AfterFailedSave(WriteCoefficients(big), path, BytesOf(old)));
    const Mesh smaller = MeshWithFaces(20, path, 3.0);  // 15,360 bytes: fits
    const bool saved = !WriteCoefficients(smaller) && ReadBytes(path) == BytesOf(smaller);
    report(saved ? "; then saved" : "; then failed again");
    return 0;
  });
  ExpectChildReport(
      outcome, "failed: No space left on device, old file intact, no temporary file; then saved");
}

// A child saves a mesh of 61 MB and is stopped while its temporary file exists, that is
// before the rename, and then killed. The old file must be untouched. A save killed outright
// cannot clean up, and later saves cannot tell its leftover from another process's save in
// progress: the next save replaces the file and leaves the leftover alone.
TEST(WriteCoefficientsFault, AProcessKilledInTheMiddleOfASaveLeavesTheOldFile) {
  ScratchDir dir;
  const std::string path = dir.Path("m.shc");
  const Mesh old = MeshWithFaces(1, path, 5.0);
  const Mesh big = MeshWithFaces(80000, path, 9.0);
  std::vector<std::string> leftovers;
  for (int attempt = 0; attempt < 5 && leftovers.empty(); ++attempt) {
    ASSERT_EQ(WriteCoefficients(old), std::nullopt);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(WriteCoefficients(big) ? 1 : 0);
    int status = 0;
    for (;;) {
      const std::vector<std::string> temporary = TemporaryFilesBeside(path);
      struct stat info {};
      if (temporary.size() == 1 && ::stat(temporary[0].c_str(), &info) == 0 &&
          info.st_size >= (64 << 10)) {
        ::kill(pid, SIGSTOP);
        // Stopped with its temporary file still there: the rename has not happened.
        leftovers = TemporaryFilesBeside(path);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      if (::waitpid(pid, &status, WNOHANG) == pid) break;  // finished first; try again
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  ASSERT_EQ(leftovers.size(), 1u) << "the save always finished before it could be interrupted";
  EXPECT_EQ(ReadBytes(path), BytesOf(old));
  EXPECT_EQ(TemporaryFilesBeside(path), leftovers) << "the killed save leaves its temporary file";

  const Mesh next = MeshWithFaces(2, path, 1.0);
  ASSERT_EQ(WriteCoefficients(next), std::nullopt);
  EXPECT_EQ(ReadBytes(path), BytesOf(next));
  EXPECT_EQ(TemporaryFilesBeside(path), leftovers);
}

std::string ErrorOf(const std::function<void()>& load) {
  try {
    load();
  } catch (const InputError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("not an InputError: ") + e.what();
  }
  return "no error";
}

// The second mesh of a scene needs 115 MB of vertex records, the child may have 48 MB more
// than it holds: the load fails with an error that names that mesh, not with a crash.
TEST(LoadSceneFault, AMeshTooLargeForMemoryIsAnErrorNamingIt) {
#ifdef VELLORDIN_SANITIZED
  GTEST_SKIP() << "sanitizers reserve address space of their own";
#else
  ScratchDir dir;
  const std::string small = dir.Write("small.obj", "v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 1/1/1 1/1/1 1/1/1\n");
  std::string text = "v 0 0 0\nvt 0 0\nvn 0 0 1\n";
  for (int i = 0; i < 100000; ++i) text += "f 1/1/1 1/1/1 1/1/1 1/1/1\n";
  const std::string huge = dir.Write("huge.obj", text);
  text.clear();
  text.shrink_to_fit();
  const std::string scene =
      dir.Write("scene.txt", "\"" + small + "\" \"small\"\n\"" + huge + "\" \"huge\"\n");
  const ChildOutcome outcome = RunInChild([&](const Report& report) {
    if (const std::string why = LimitAddressSpace(48 << 20); !why.empty()) {
      return report(why), kChildCannotSetUp;
    }
    report(ErrorOf([&] { LoadScene(scene); }));
    return 0;
  });
  ExpectChildReport(outcome, huge +
                                 ": not enough memory for 600000 vertex records (100000 face "
                                 "lines) (mesh listed on line 2 of " +
                                 scene + ")");
#endif
}

// A file whose text alone does not fit (1 GB, sparse on disk) is an error too.
TEST(LoadMeshFault, AFileTooLargeForMemoryIsAnErrorNamingIt) {
#ifdef VELLORDIN_SANITIZED
  GTEST_SKIP() << "sanitizers reserve address space of their own";
#else
  ScratchDir dir;
  const std::string path = dir.Write("sparse.obj", "");
  std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
  const ChildOutcome outcome = RunInChild([&](const Report& report) {
    if (const std::string why = LimitAddressSpace(48 << 20); !why.empty()) {
      return report(why), kChildCannotSetUp;
    }
    report(ErrorOf([&] { LoadMesh(path); }));
    return 0;
  });
  ExpectChildReport(outcome, path + ": not enough memory to read the mesh file");
#endif
}

// Two million faces that would need 2.3 GB of vertex records, one of them naming a position
// the file does not have: the error names that line, wherever it is.
class MillionsOfFaces : public ::testing::TestWithParam<std::size_t> {};

TEST_P(MillionsOfFaces, OneOutOfRangeNumberNamesItsLine) {
  constexpr std::size_t kFaces = 2000000;
  const std::size_t badFace = GetParam();
  const std::string good = "f 1/1/1 1/1/1 1/1/1 1/1/1\n";
  const std::string bad = "f 1/1/1 1/1/1 1/1/1 7/1/1\n";
  std::string text = "v 0 0 0\nvt 0 0\nvn 0 0 1\n";
  text.reserve(text.size() + kFaces * good.size());
  for (std::size_t face = 0; face < kFaces; ++face) text += face == badFace ? bad : good;
  EXPECT_EQ(ErrorOf([&] { ParseMesh(text, "many.obj"); }),
            "many.obj:" + std::to_string(badFace + 4) +
                ": face corner 4 refers to position 7, but the file has 1 position lines");
}

INSTANTIATE_TEST_SUITE_P(FirstMiddleLast, MillionsOfFaces,
                         ::testing::Values(0, 1000000, 1999999));

// 715,827,883 face lines ("f" alone, 1.4 GB of text) would need 4,294,967,298 vertex records.
// The reader must say so before it allocates anything: the child may allocate 16 MB.
TEST(ParseMeshFault, TooManyFacesForThirtyTwoBitsAreRejectedBeforeAnyAllocation) {
#ifdef VELLORDIN_SANITIZED
  GTEST_SKIP() << "sanitizers reserve address space of their own";
#else
  constexpr std::size_t kFaces = std::size_t{715827883};
  const std::size_t size = 2 * kFaces;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  char* text = static_cast<char*>(memory);
  text[0] = 'f';
  text[1] = '\n';
  for (std::size_t filled = 2; filled < size;) {  // doubling copies
    const std::size_t chunk = std::min(filled, size - filled);
    std::memcpy(text + filled, text, chunk);
    filled += chunk;
  }
  const ChildOutcome outcome = RunInChild([&](const Report& report) {
    if (const std::string why = LimitAddressSpace(16 << 20); !why.empty()) {
      return report(why), kChildCannotSetUp;
    }
    report(ErrorOf([&] { ParseMesh(std::string_view(text, size), "many.obj"); }));
    return 0;
  });
  ::munmap(memory, size);
  ExpectChildReport(outcome,
                    "many.obj:715827883: too many face lines (more than 715827882): six vertex "
                    "records per face would not fit in 32 bits");
#endif
}

}  // namespace
}  // namespace vellordin

namespace vellordin {
namespace {

// With no room for another thread's stack, a pool of eight runs on the caller's thread alone:
// every item of the work is done, none twice, and nothing is thrown (the engine, the renderer
// and the hasher all run their loops through this pool).
TEST(WorkerThreadsFault, ThreadsThatCannotStartLeaveTheWorkToTheCaller) {
#ifdef VELLORDIN_SANITIZED
  GTEST_SKIP() << "sanitizers reserve address space of their own";
#else
  const ChildOutcome outcome = testing::RunInChild([&](const auto& report) {
    if (const std::string why = testing::LimitAddressSpace(1 << 20); !why.empty()) {
      return report(why), testing::kChildCannotSetUp;
    }
    try {
      std::thread([] {}).join();
      return report("a thread still starts under the limit"), testing::kChildCannotSetUp;
    } catch (const std::system_error&) {
    }
    constexpr unsigned kItems = 1000;
    std::vector<unsigned> ranOn(kItems, kMaxThreads);
    std::atomic<unsigned> next{0};
    RunOnThreads(8, [&](unsigned index) {
      for (unsigned i; (i = next.fetch_add(1)) < kItems;) ranOn[i] = index;
    });
    for (unsigned i = 0; i < kItems; ++i) {
      if (ranOn[i] != 0) report("item " + std::to_string(i) + " ran on " + std::to_string(ranOn[i]));
    }
    return 0;
  });
  testing::ExpectChildReport(outcome, "");
#endif
}

}  // namespace
}  // namespace vellordin
