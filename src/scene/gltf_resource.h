#pragma once

// Where the glTF reader gets the files that a glTF file's buffers name: the file's own folder, or
// (tests, fuzzers) memory. Part of the glTF reader's interface (gltf_scene.h).
#include <functional>
#include <string>
#include <vector>

namespace vellordin {

// An external buffer's file, as the reader's file access found it.
struct GltfResource {
  bool read = false;
  std::vector<unsigned char> bytes;
  std::string path;  // where it was read from (read), or why it was not (!read)
};

// Reads the file that an external buffer names, given its URI percent-decoded. URIs with a
// scheme, absolute paths and paths that leave the glTF file's folder by ".." are refused before
// this is called: they never get here. Images are never asked for.
using GltfResourceReader = std::function<GltfResource(const std::string& decodedUri)>;

// Reads from the folder of the glTF file at gltfPath: a regular file only, and only if its path,
// with every symbolic link resolved, lies inside that folder (also resolved).
GltfResourceReader GltfFolderReader(const std::string& gltfPath);

// The same for the folder of any file that names others by relative path (an OBJ file's
// material libraries and textures): owner names that file's kind in reasons ("OBJ file").
// Absolute paths must be refused before: the reader takes every path as relative.
GltfResourceReader FolderReader(const std::string& filePath, const std::string& owner);

}  // namespace vellordin
