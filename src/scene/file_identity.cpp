/*
 * Decides whether two spellings of a path reach one file, and takes the stamps that show a file
 * has changed. An identity has two keys, the resolved path and the device and inode, and a match
 * on either is enough. OutputOverInput indexes the inputs by both keys, then checks each output
 * against them and against the outputs before it. No state is kept between calls, so an answer
 * holds only for the file system as it was when asked.
 */
#include "scene/file_identity.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <system_error>
#include <unordered_map>

namespace vellordin {

FileIdentity IdentifyFile(const std::string& path) {
  namespace fs = std::filesystem;
  FileIdentity identity;
  // Absolute first: of a relative path none of whose parts exists, weakly_canonical keeps the
  // relative form.
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) {
    identity.resolved = fs::path(path).lexically_normal().string();
  } else {
    // A missing tail is no error here: the part that exists is resolved and the rest appended, so
    // an output not yet written still gets a key.
    const fs::path resolved = fs::weakly_canonical(absolute, error);
    identity.resolved = (error ? absolute.lexically_normal() : resolved).string();
  }
  struct stat info {};
  // stat follows symbolic links, so a link gets its target's inode. When it fails, inode stays
  // empty and the path is the only key.
  if (::stat(path.c_str(), &info) == 0) identity.inode = std::pair(info.st_dev, info.st_ino);
  return identity;
}

FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  stamp.path = path;
  struct stat status {};
  // A failed stat leaves the size and times at zero, so two stamps of a missing file compare equal
  // and one taken after it appears differs.
  if (::stat(path.c_str(), &status) != 0) return stamp;
  stamp.exists = true;
  stamp.size = static_cast<long long>(status.st_size);
  stamp.modifiedSeconds = static_cast<long long>(status.st_mtim.tv_sec);
  stamp.modifiedNanoseconds = static_cast<long long>(status.st_mtim.tv_nsec);
  return stamp;
}

std::vector<FileStamp> SceneInputStamps(const Scene& scene) {
  std::vector<FileStamp> stamps;
  for (const auto* files : {&scene.inputFiles, &scene.missingFiles}) {
    for (const std::string& path : *files) stamps.push_back(StampOf(path));
  }
  return stamps;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  // Both inodes must be present before they are compared: two empty optionals are equal, which
  // would make any two missing files the same.
  return a.resolved == b.resolved || (a.inode && b.inode && *a.inode == *b.inode);
}

bool SameFile(const std::string& a, const std::string& b) {
  return a == b || SameFile(IdentifyFile(a), IdentifyFile(b));
}

namespace {

// Files by both keys of their identity, the first one of each kept.
class FileIndex {
 public:
  // The file already indexed that is the same as identity, if any.
  const RoledFile* Find(const FileIdentity& identity) const {
    if (const auto it = byPath_.find(identity.resolved); it != byPath_.end()) return it->second;
    if (identity.inode) {
      if (const auto it = byInode_.find(*identity.inode); it != byInode_.end()) return it->second;
    }
    return nullptr;
  }
  void Add(const FileIdentity& identity, const RoledFile& file) {
    // The index keeps the address of file, so the vector holding it must outlive the index and not
    // reallocate.
    byPath_.try_emplace(identity.resolved, &file);
    if (identity.inode) byInode_.try_emplace(*identity.inode, &file);
  }

 private:
  std::unordered_map<std::string, const RoledFile*> byPath_;
  // An ordered map, because the standard library has no hash for std::pair.
  std::map<std::pair<dev_t, ino_t>, const RoledFile*> byInode_;
};

}  // namespace

std::optional<std::string> OutputOverInput(const std::vector<RoledFile>& inputs,
                                           const std::vector<RoledFile>& outputs) {
  FileIndex read;
  for (const RoledFile& input : inputs) read.Add(IdentifyFile(input.path), input);
  FileIndex written;
  for (const RoledFile& output : outputs) {
    const FileIdentity identity = IdentifyFile(output.path);
    if (const RoledFile* input = read.Find(identity)) {
      return output.role + " " + output.path + " would overwrite " + input->role + " " +
             input->path;
    }
    if (const RoledFile* other = written.Find(identity)) {
      const bool twice = other->role == output.role && (output.role == kCoefficientFileRole ||
                                                        output.role == kTexelFileRole);
      if (!twice) {
        return "the " + other->role + " and the " + output.role + " are both " + output.path;
      }
    }
    written.Add(identity, output);
  }
  return std::nullopt;
}

}  // namespace vellordin
