#pragma once

// A glTF file's model as tinygltf reads it, with what the library may open confined: the file's
// own bytes, and the buffer files its JSON names, each URI checked first and each read through
// the caller's reader. No image is read or decoded. Private to the glTF reader (gltf_scene.cpp):
// tinygltf stays behind gltf_scene.h.
#include <tiny_gltf.h>

#include <string>
#include <string_view>
#include <vector>

#include "scene/gltf_resource.h"

namespace vellordin {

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

// The decoded path of a file URI that an external buffer or image names, checked as the reader
// checks buffer URIs: a URI with a scheme, an absolute path, or one that leaves the glTF file's
// folder by ".." throws InputError naming sourcePath and `what` ("buffer 2", "image 0").
std::string GltfCheckedUri(const std::string& uri, const std::string& sourcePath,
                           const std::string& what);

// The external image files the model names, as paths beside sourcePath (its folder joined with
// each decoded relative URI; data: URIs, URIs with a scheme and absolute ones left out). They
// are never read, but the export writes the asset back referring to them, so no output of the
// bake may land on one.
std::vector<std::string> GltfImageFiles(const tinygltf::Model& model,
                                        const std::string& sourcePath);

}  // namespace vellordin
