#pragma once

// A glTF file's model as tinygltf reads it, with what the library may open confined: the file's
// own bytes, and the buffer files its JSON names, each URI checked first and each read through
// the caller's reader. No image is read or decoded. Part of the glTF reader (gltf_scene.h).
#include <tiny_gltf.h>

#include <functional>
#include <string>
#include <string_view>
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

// Parses glTF content, binary (told by its magic, whatever the extension) or JSON, into the
// library's model, every buffer's data loaded. An image given as a data: URI keeps that URI in
// the model (the library would decode and forget it); others keep theirs or their buffer view.
// Appends to *readFiles where each external buffer was read from, and sets *json (when given)
// to the file's JSON text when it holds a null, which the library drops. Throws InputError (line 0)
// naming sourcePath: content the library cannot parse, a binary layout it would misread, JSON
// nested too deep, a buffer URI refused or unreadable or of the wrong size, a glTF version
// other than 2, a required extension for compressed geometry.
tinygltf::Model ParseGltfModel(std::string_view bytes, const std::string& sourcePath,
                               const GltfResourceReader& readResource,
                               std::vector<std::string>* readFiles,
                               std::string* json = nullptr);

}  // namespace vellordin
