#pragma once

// The bake manifest: a JSON file that says what a bake wrote, from what, and how to repeat it.
//
// Layout (keys in this order, pretty-printed with two spaces, a newline at the end):
//   "generator": "Vellordin"
//   "version":   the program's version
//   "scene":     the scene file as the user gave it
//   "repeat":    the vellordin-bake command line that repeats the bake bit for bit, e.g.
//                "vellordin-bake --seed 42 --samples 2500 --bands 4 --format shc --threads 0
//                --manifest bake.json example.scene"; every value option is spelled out so that
//                a later version's defaults cannot change what it does. Arguments are quoted
//                for a POSIX shell where needed, and a path beginning with '-' gets "./". null
//                when the baker has no option for what the bake used (a mode other than "fast"
//                or "shadowed", an albedo).
//   "options":   "mode", "seed", "seedFromClock", "samples", "bands", "coefficients"
//                (bands^2), "precision" ("float64" or "float32"), "format" ("shc" or "npy"),
//                "threads" (as asked for; 0 = every hardware thread), "albedo" (number or
//                null), "gltf" (path or null), "up" ("z" or "y": the scene's up axis; the
//                repeat line gives --up only where it differs from the scene file's default);
//                a bake given a colour or --materials also "channels" (3 when its records
//                hold red, green and blue transfer, else 1), "albedoColour" ([r, g, b] or
//                null), "albedoColourByName", "materials" and "missingTextures" ("error" or
//                "grey"); a texel bake also "texels": {"size": [W, H], "uv", "dilationRings"
//                (0: every ring, the default) or "dilation" (a chosen number of rings, 0: none),
//                "precision" ("float32" or "float16")}
//   "inputs":    {"path", "bytes", "sha256"} of every file the scene's load read, in the order
//                read (Scene::inputFiles): the scene file, each OBJ file, each glTF file and
//                each of its buffer files
//   "meshes":    one object per written output, in the order given: "name", "mesh" (its
//                source path), "output", "records", "coefficients", "format", "precision",
//                "bytes" (the output's size), "meshSha256", "outputSha256", "albedo" (with
//                bounces: a number, or for a bake given a colour or --materials [r, g, b] or
//                "materials", with "channels" beside it); a texel bake also "texels": {"output",
//                "size", "uv", "bytes", "sha256"} of the mesh's texture, or null without one
//   "gltf":      {"path", "bytes", "sha256"} of the glTF file, or null when there is none; for
//                glTF JSON, "buffer" holds the same of its buffer file beside it
//                (GltfBufferPathFor), when it has one
// Sizes and hashes (lowercase hex SHA-256) are of the files as they are on disk when the
// manifest is written; each file is read once, in chunks, however many entries name it.
//
// Paths are bytes and need not be UTF-8, but JSON text must be: a byte sequence that is not
// valid UTF-8 is written as U+FFFD, so such a path (and the repeat line holding it) names its
// file only approximately. Its size and hash are still those of the real file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output/bake_description.h"
#include "scene/atomic_file.h"
#include "scene/scene.h"

namespace vellordin {

// One file the bake wrote for a mesh of the scene.
struct WrittenOutput {
  std::size_t mesh = 0;  // index into scene.meshes
  std::string path;
};

// Writes the manifest to bake.manifestPath, replaced atomically like the coefficient files:
// the version, every option, the seed, and per written output the mesh's name and path, the
// output's path, record count, format and size, and the SHA-256 of the mesh file and of the
// output as they are on disk now; and the size and SHA-256 of every file the load read.
//
// Every file is read before anything is written: a file that cannot be read (missing, a
// folder, a read error) is a failure and the manifest is left as it was. Such a failure names
// the manifest as its path and gives "cannot read <file>: <the system's reason>" as its
// reason, so that "Unable to write bake manifest <path> - <reason>" reads right.
//
// gltfWritten false: the glTF file asked for (bake.gltfPath) was not written, so "gltf" is
// null; "options"."gltf" still names it, since it was asked for.
std::optional<WriteFailure> WriteManifest(const Scene& scene, const BakeDescription& bake,
                                          const std::vector<WrittenOutput>& outputs,
                                          bool gltfWritten = true);

// Whether the manifest at bake.manifestPath records exactly the bake that WriteManifest would
// record now for these outputs: the same version, scene, options and seed (whether the seed
// came from the clock aside), the same meshes with the same names, paths and SHA-256 of their
// files, every input file of the same size and SHA-256, and every output and glTF file still
// of its recorded size and SHA-256. Anything else is "no": a manifest that is missing, does
// not parse or lacks a field, a file that cannot be read. Options are compared before any file
// is hashed.
bool ManifestUpToDate(const Scene& scene, const BakeDescription& bake,
                      const std::vector<WrittenOutput>& outputs);

}  // namespace vellordin
