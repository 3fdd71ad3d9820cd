// Reading a glTF file into tinygltf's model. The library trusts chunk lengths further than they
// deserve and reads whatever file a URI names, so the bytes are checked first, and the library
// gets file callbacks that serve only the buffers the JSON names, each URI checked before
// anything is opened.
#include "scene/gltf_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <deque>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "scene/file_descriptor.h"
#include "scene/input_error.h"
#include "scene/text_file.h"

namespace vellordin {
namespace {

// Binary glTF stores its header and chunk headers little-endian, as the host lays them out.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint32_t kGlbMagic = 0x46546C67;   // "glTF"
constexpr std::uint32_t kJsonChunk = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t kBinChunk = 0x004E4942;   // "BIN\0"
// The library turns JSON into its values recursively: a file of nothing but brackets must be
// refused before it gets there. glTF itself nests a handful of levels; extras may nest more.
constexpr int kMaxJsonDepth = 256;

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
  throw InputError(path, 0, reason);
}

std::string Quoted(std::string_view text) {
  // A data: URI can be megabytes long; a message needs only its start.
  constexpr std::size_t kShown = 80;
  if (text.size() > kShown) return "\"" + std::string(text.substr(0, kShown)) + "...\"";
  return "\"" + std::string(text) + "\"";
}

// --- What the file's bytes hold, before the library sees them ---

std::uint32_t Read32(std::string_view bytes, std::size_t at) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

bool IsGlb(std::string_view bytes) { return bytes.size() >= 4 && Read32(bytes, 0) == kGlbMagic; }

// The JSON chunk of a binary glTF file. The library trusts the chunk lengths further than they
// deserve (it may read past the end of the BIN chunk), so the whole layout is checked here.
std::string_view GlbJson(std::string_view bytes, const std::string& path) {
  const std::size_t size = bytes.size();
  if (size < 20) {
    Fail(path, "is too short for binary glTF: " + std::to_string(size) +
                   " bytes, where the header and the JSON chunk's header alone take 20");
  }
  if (Read32(bytes, 4) != 2) {
    Fail(path,
         "is binary glTF version " + std::to_string(Read32(bytes, 4)) + "; only version 2 is read");
  }
  if (Read32(bytes, 8) != size) {
    Fail(path, "says it is " + std::to_string(Read32(bytes, 8)) + " bytes long, but it holds " +
                   std::to_string(size));
  }
  const std::size_t jsonLength = Read32(bytes, 12);
  if (Read32(bytes, 16) != kJsonChunk) Fail(path, "does not start with a JSON chunk");
  if (jsonLength > size - 20) {
    Fail(path, "has a JSON chunk of " + std::to_string(jsonLength) +
                   " bytes, past the end of the " + std::to_string(size) + "-byte file");
  }
  const std::size_t rest = 20 + jsonLength;
  if (rest != size) {
    if (size - rest < 8) Fail(path, "ends in a chunk header cut short");
    const std::size_t binLength = Read32(bytes, rest);
    if (Read32(bytes, rest + 4) != kBinChunk) {
      Fail(path, "has a second chunk that is not the BIN chunk");
    }
    if (binLength > size - rest - 8) {
      Fail(path, "has a BIN chunk of " + std::to_string(binLength) +
                     " bytes, past the end of the " + std::to_string(size) + "-byte file");
    }
    if (binLength < 4 || binLength % 4 != 0) {
      Fail(path, "has a BIN chunk of " + std::to_string(binLength) +
                     " bytes; binary glTF pads it to a multiple of 4, at least 4");
    }
  }
  return bytes.substr(20, jsonLength);
}

void CheckJsonDepth(std::string_view json, const std::string& path) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : json) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        Fail(path, "nests its JSON deeper than " + std::to_string(kMaxJsonDepth) + " levels");
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

// Percent-decoding exactly as the library does it before it asks for a file ('+' is a space,
// a bad hex digit counts as 0), so that the names it asks for are the names checked here.
std::string UriDecoded(const std::string& uri) {
  auto hex = [](char c) -> unsigned {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return 0;
  };
  std::string decoded;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '+') {
      decoded += ' ';
    } else if (uri[i] == '%' && uri.size() > i + 2) {
      decoded += static_cast<char>(((hex(uri[i + 1]) << 4) | hex(uri[i + 2])) & 0xFFu);
      i += 2;
    } else {
      decoded += uri[i];
    }
  }
  return decoded;
}

// The decoded path of an external buffer's URI, or InputError: only relative paths that stay in
// the glTF file's folder are read; a scheme (http:, file:, a drive letter) or an absolute path
// never reaches the file system. Symbolic links are the file reader's to check.
std::string CheckedUri(const std::string& uri, const std::string& path, const std::string& what) {
  auto refuse = [&](const std::string& why) {
    Fail(path, what + " has the URI " + Quoted(uri) + ", which " + why +
                   "; only data: URIs and relative paths inside the glTF file's folder are read");
  };
  if (uri.empty()) Fail(path, what + " has an empty URI");
  const std::size_t colon = uri.find(':');
  if (colon != std::string::npos && colon < uri.find('/')) refuse("has a scheme");
  const std::string decoded = UriDecoded(uri);
  if (decoded.find('\0') != std::string::npos) refuse("holds a NUL character");
  if (decoded.front() == '/') refuse("is an absolute path");
  const std::filesystem::path normal = std::filesystem::path(decoded).lexically_normal();
  if (!normal.empty() && *normal.begin() == "..") refuse("leads out of the folder");
  return decoded;
}

}  // namespace

std::string GltfCheckedUri(const std::string& uri, const std::string& path,
                           const std::string& what) {
  return CheckedUri(uri, path, what);
}

namespace {

struct ExternalBuffer {
  std::size_t index = 0;  // the first buffer with this URI
  std::string uri;        // as written
  std::optional<std::uint64_t> byteLength;
};

// What the reader needs to know of the JSON before the library loads anything: the buffers'
// files, to check their URIs and to serve them and nothing else, and the images given as data:
// URIs, which the library decodes and forgets, to keep them as written.
struct JsonSurvey {
  std::unordered_map<std::string, ExternalBuffer> buffers;  // by decoded URI
  std::vector<std::pair<std::size_t, std::string>> dataImages;
  bool hasNull = false;  // a null anywhere: the library drops them, the export puts them back
};

JsonSurvey SurveyJson(std::string_view json, const std::string& path) {
  using Json = nlohmann::json;
  Json root;
  bool hasNull = false;
  try {
    // Only the top-level "buffers" and "images" are kept; the library parses the rest.
    root = Json::parse(json.begin(), json.end(),
                       [&hasNull](int depth, Json::parse_event_t event, Json& parsed) {
                         if (event == Json::parse_event_t::value && parsed.is_null())
                           hasNull = true;
                         return depth != 1 || event != Json::parse_event_t::key ||
                                parsed == "buffers" || parsed == "images";
                       });
  } catch (const Json::exception& error) {
    std::string what = error.what();
    if (const std::size_t at = what.find("] "); at != std::string::npos) what.erase(0, at + 2);
    Fail(path, "is not glTF: its JSON does not parse (" + what + ")");
  }
  if (!root.is_object()) Fail(path, "is not glTF: its JSON is not an object");

  JsonSurvey survey;
  survey.hasNull = hasNull;
  if (const auto buffers = root.find("buffers"); buffers != root.end() && buffers->is_array()) {
    for (std::size_t i = 0; i < buffers->size(); ++i) {
      const Json& buffer = (*buffers)[i];
      if (!buffer.is_object()) continue;  // the library says what is wrong with it
      const auto uri = buffer.find("uri");
      if (uri == buffer.end() || !uri->is_string()) continue;
      const std::string& text = uri->get_ref<const std::string&>();
      const std::string what = "buffer " + std::to_string(i);
      if (text.starts_with("data:")) {
        if (!tinygltf::IsDataURI(text)) {
          Fail(path, what +
                         " has a data: URI that is not base64 data of a type the reader "
                         "knows (application/octet-stream or application/gltf-buffer)");
        }
        continue;
      }
      ExternalBuffer external{i, text, std::nullopt};
      if (const auto length = buffer.find("byteLength");
          length != buffer.end() && length->is_number_unsigned()) {
        external.byteLength = length->get<std::uint64_t>();
      }
      survey.buffers.try_emplace(CheckedUri(text, path, what), std::move(external));
    }
  }
  if (const auto images = root.find("images"); images != root.end() && images->is_array()) {
    for (std::size_t i = 0; i < images->size(); ++i) {
      Json& image = (*images)[i];
      if (!image.is_object()) continue;
      const auto uri = image.find("uri");
      if (uri == image.end() || !uri->is_string()) continue;
      std::string& text = uri->get_ref<std::string&>();
      if (text.starts_with("data:")) survey.dataImages.emplace_back(i, std::move(text));
    }
  }
  return survey;
}

// --- The library, with its file access confined ---

struct FileAccess {
  const JsonSurvey* survey = nullptr;
  const GltfResourceReader* read = nullptr;
  std::vector<std::string> readFiles;
  std::optional<std::string> failure;  // the first buffer file that could not be used, and why
};

// Asked with the decoded URI itself (the library joins it to an empty base folder): only the
// buffers' own URIs exist, so the library's second guess (the working directory) and every
// image file are "not found" without a look at the disk.
bool BufferFileExists(const std::string& uri, void* access) {
  return static_cast<FileAccess*>(access)->survey->buffers.count(uri) != 0;
}

std::string PathAsGiven(const std::string& path, void*) { return path; }

bool ReadBufferFile(std::vector<unsigned char>* out, std::string* error, const std::string& uri,
                    void* user) {
  FileAccess& access = *static_cast<FileAccess*>(user);
  const auto it = access.survey->buffers.find(uri);
  if (it == access.survey->buffers.end()) {
    *error = "not a buffer of the file";
    return false;
  }
  const ExternalBuffer& buffer = it->second;
  const std::string what =
      "buffer " + std::to_string(buffer.index) + " (" + Quoted(buffer.uri) + ")";
  GltfResource resource = (*access.read)(uri);
  if (!resource.read) {
    *error = resource.path;
    if (!access.failure) access.failure = what + " cannot be read: " + resource.path;
    return false;
  }
  if (buffer.byteLength && resource.bytes.size() != *buffer.byteLength) {
    *error = "wrong size";
    if (!access.failure) {
      access.failure = what + " holds " + std::to_string(resource.bytes.size()) +
                       " bytes, but its byteLength is " + std::to_string(*buffer.byteLength);
    }
    return false;
  }
  access.readFiles.push_back(std::move(resource.path));
  out->swap(resource.bytes);
  return true;
}

bool RefuseWrite(std::string* error, const std::string&, const std::vector<unsigned char>&, void*) {
  *error = "the reader writes no file";
  return false;
}

bool SkipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int,
               const unsigned char*, int, void*) {
  return true;
}

std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::replace(text.begin(), text.end(), '\n', ';');
  return text.empty() ? "no reason given" : text;
}

tinygltf::Model LoadModel(std::string_view bytes, bool binary, const std::string& path,
                          FileAccess& access) {
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(&SkipImage, nullptr);
  loader.SetFsCallbacks({&BufferFileExists, &PathAsGiven, &ReadBufferFile, &RefuseWrite,
                         static_cast<void*>(&access)});
  tinygltf::Model model;
  std::string error;
  std::string warning;  // only about images, which are not read on purpose
  bool loaded = false;
  try {
    const auto length = static_cast<unsigned>(bytes.size());
    loaded = binary
                 ? loader.LoadBinaryFromMemory(&model, &error, &warning,
                                               reinterpret_cast<const unsigned char*>(bytes.data()),
                                               length, "")
                 : loader.LoadASCIIFromString(&model, &error, &warning, bytes.data(), length, "");
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& thrown) {
    error = thrown.what();
  }
  if (!loaded) {
    if (access.failure) Fail(path, *access.failure);
    Fail(path, "is not glTF the reader can use: " + OneLine(error));
  }
  return model;
}

void CheckAsset(const tinygltf::Model& model, const std::string& path) {
  if (!model.asset.version.starts_with("2.")) {
    Fail(path, "is glTF version " + Quoted(model.asset.version) + "; only version 2 is read");
  }
  for (const std::string& name : model.extensionsRequired) {
    if (name == "KHR_draco_mesh_compression" || name == "EXT_meshopt_compression" ||
        name == "KHR_meshopt_compression") {
      Fail(path,
           "requires the extension " + name + ", whose compressed data the reader cannot read");
    }
  }
}

// --- Buffer files, opened inside the glTF file's folder ---

struct BeneathFolder {
  FileDescriptor file;  // valid when opened
  std::string path;     // the file's path through the folder, links resolved
  std::string problem;  // why it was not opened
};

std::deque<std::string> PathParts(std::string_view path) {
  std::deque<std::string> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::optional<std::string> LinkTarget(int folder, const std::string& name, std::size_t size) {
  for (std::size_t capacity = size + 1;; capacity *= 2) {
    std::string target(capacity, '\0');
    const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), capacity);
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < capacity) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
  }
}

// Opens path below the folder root (whose resolved path is rootPath) one part at a time, each
// relative to the folder before it and with O_NOFOLLOW, so that what is opened is what was
// looked at: no name is resolved again by the system after it was checked. A symbolic link is
// read and its target walked in its place from the folder that holds it; a ".." that would
// leave root, from the path or from a link, and a link to an absolute path are refused.
BeneathFolder OpenBeneath(int root, const std::string& rootPath, std::string_view path,
                          const std::string& owner) {
  constexpr int kMaxLinks = 40;  // as the system allows in one path
  BeneathFolder result;
  std::vector<FileDescriptor> folders;  // below root, the innermost last
  std::vector<std::string> names;       // their names
  std::deque<std::string> rest = PathParts(path);
  int links = 0;
  auto refuse = [&](std::string why) {
    result.problem = std::move(why);
    return std::move(result);
  };
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    const int at = folders.empty() ? root : folders.back().get();
    std::string here = rootPath;
    for (const std::string& folder : names) here += "/" + folder;
    if (name == "..") {
      if (folders.empty()) {
        return refuse("it leads outside the " + owner + "'s folder " + rootPath);
      }
      folders.pop_back();
      names.pop_back();
      continue;
    }
    struct stat info {};
    if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return refuse(SystemErrorText(errno));
    }
    if (S_ISLNK(info.st_mode)) {
      const std::optional<std::string> target =
          LinkTarget(at, name, static_cast<std::size_t>(info.st_size));
      if (!target) return refuse(SystemErrorText(errno));
      if (++links > kMaxLinks) return refuse("it passes through too many symbolic links");
      if (target->empty() || target->front() == '/') {
        return refuse("it passes through " + here + "/" + name +
                      ", a symbolic link to an absolute path, outside the " + owner +
                      "'s folder " + rootPath);
      }
      std::deque<std::string> parts = PathParts(*target);
      rest.insert(rest.begin(), parts.begin(), parts.end());
      continue;
    }
    if (rest.empty()) {
      result.file = FileDescriptor(
          ::openat(at, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
      if (!result.file.valid()) return refuse(SystemErrorText(errno));
      result.path = here + "/" + name;
      return result;
    }
    FileDescriptor folder(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return refuse(SystemErrorText(errno));
    folders.push_back(std::move(folder));
    names.push_back(name);
  }
  return refuse("it names a folder, not a file");
}

}  // namespace

GltfResourceReader GltfFolderReader(const std::string& gltfPath) {
  return FolderReader(gltfPath, "glTF file");
}

GltfResourceReader FolderReader(const std::string& filePath, const std::string& owner) {
  std::filesystem::path folder = std::filesystem::path(filePath).parent_path();
  if (folder.empty()) folder = ".";
  return [folder, owner](const std::string& decodedUri) {
    namespace fs = std::filesystem;
    GltfResource resource;
    std::error_code error;
    fs::path root = fs::absolute(folder, error);
    if (!error) root = fs::weakly_canonical(root, error);
    const FileDescriptor rootFd(
        error ? -1 : ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.valid()) {
      resource.path = "the " + owner + "'s folder cannot be opened: " +
                      (error ? error.message() : SystemErrorText(errno));
      return resource;
    }
    BeneathFolder opened = OpenBeneath(rootFd.get(), root.string(), decodedUri, owner);
    if (!opened.file.valid()) {
      resource.path = std::move(opened.problem);
      return resource;
    }
    const FileReadResult file = ReadOpenedFile(opened.file.get());
    if (!file.opened || file.error != 0) {
      resource.path = file.opened ? SystemErrorText(file.error) : NotOpenedReason(file);
      return resource;
    }
    const auto* begin = reinterpret_cast<const unsigned char*>(file.bytes.data.get());
    resource.bytes.assign(begin, begin + file.bytes.size);
    resource.read = true;
    resource.path = std::move(opened.path);
    return resource;
  };
}

tinygltf::Model ParseGltfModel(std::string_view bytes, const std::string& sourcePath,
                               const GltfResourceReader& readResource,
                               std::vector<std::string>* readFiles, std::string* jsonText) {
  // The library takes the length as an unsigned int; binary glTF cannot be longer either.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    Fail(sourcePath, "is larger than 4 GiB, which a glTF file cannot be");
  }
  const bool binary = IsGlb(bytes);
  const std::string_view json = binary ? GlbJson(bytes, sourcePath) : bytes;
  CheckJsonDepth(json, sourcePath);

  JsonSurvey survey = SurveyJson(json, sourcePath);
  // Kept only when there is something to put back: the JSON of a file with data: URIs can be
  // as large as its buffers.
  if (jsonText != nullptr && survey.hasNull) jsonText->assign(json);
  FileAccess access;
  access.survey = &survey;
  access.read = &readResource;
  tinygltf::Model model = LoadModel(bytes, binary, sourcePath, access);
  for (std::string& file : access.readFiles) readFiles->push_back(std::move(file));
  for (auto& [index, uri] : survey.dataImages) {
    if (index >= model.images.size()) break;
    tinygltf::Image& image = model.images[index];
    if (image.uri.empty() && image.bufferView < 0) image.uri = std::move(uri);
  }
  CheckAsset(model, sourcePath);
  return model;
}

std::vector<std::string> GltfImageFiles(const tinygltf::Model& model,
                                        const std::string& sourcePath) {
  const std::filesystem::path folder = std::filesystem::path(sourcePath).parent_path();
  std::vector<std::string> files;
  for (const tinygltf::Image& image : model.images) {
    const std::string& uri = image.uri;
    if (uri.empty() || uri.starts_with("data:")) continue;
    const std::size_t colon = uri.find(':');
    if (colon != std::string::npos && colon < uri.find('/')) continue;
    const std::string decoded = UriDecoded(uri);
    if (decoded.empty() || decoded.front() == '/' || decoded.find('\0') != std::string::npos)
      continue;
    files.push_back((folder / decoded).string());
  }
  return files;
}

}  // namespace vellordin
