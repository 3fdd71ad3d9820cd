#pragma once

// What one bake was asked for and what it used, as the files that describe it (the glTF
// file's extras, the manifest) record it: enough to repeat the bake bit for bit.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "output/coefficient_formats.h"
#include "scene/surface_albedo.h"
#include "scene/texel_layout.h"
#include "scene/up_axis.h"

namespace vellordin {

struct BakeDescription {
  std::string version;     // the program's version, e.g. "1.0.0"
  std::string sceneFile;   // as the user gave it
  std::string mode;        // "fast" or "shadowed"
  std::uint32_t seed = 0;  // the jitter generator's state when the sample set was drawn
  bool seedFromClock = false;
  int samples = 2500;            // directions per record, k x k
  unsigned threads = 0;          // as asked for; 0 = every hardware thread
  std::optional<double> albedo;  // the surfaces' albedo where the mode uses one (bounces)
  int bounces = 0;
  std::vector<std::pair<std::string, double>> albedoByName;  // --albedo NAME=A, as given
  std::vector<double> meshAlbedo;  // by scene mesh, with bounces; empty without
  // A coloured bake (or one whose albedo may come from materials): its channels, what the
  // options gave (as albedo and albedoByName do for numbers), and each mesh's albedo source.
  int channels = 1;  // 3: every record holds red, green and blue transfer
  std::optional<Rgb> albedoColour;
  std::vector<std::pair<std::string, Rgb>> albedoColourByName;
  bool materials = false;
  bool missingTexturesGrey = false;
  struct MeshAlbedoSource {
    Rgb rgb{};               // the constant, when not from materials
    bool materials = false;  // the mesh's own surface colour
  };
  std::vector<MeshAlbedoSource> meshAlbedoSource;  // by scene mesh; empty for a grey bake of
                                                   // numbers, described by meshAlbedo alone
  // A texel bake (docs/texels.md): the texture size (0: none), the UV set, the dilation rings
  // (kEveryRing: every texel that can be reached), half floats, and each scene mesh's texture
  // file (empty: none written), by scene mesh.
  std::uint32_t texelWidth = 0;
  std::uint32_t texelHeight = 0;
  // --texels NAME=WxH, as given; --uv as given (-1: the second set where a mesh has one).
  std::vector<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>> texelsByName;
  int texelUvOption = -1;
  std::uint32_t texelRings = kEveryRing;
  bool texelHalf = false;
  std::vector<std::string> texelFiles;
  // What each scene mesh was baked with per texel, by scene mesh (nothing: per vertex only).
  struct MeshTexels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int uvSet = 0;  // the mesh's set of texture coordinates the texels lie over (TexCoordOf)
  };
  std::vector<std::optional<MeshTexels>> meshTexels;
  bool TexelBake() const { return texelWidth > 0 || !texelsByName.empty(); }
  // Mesh m's entry of meshTexels; a description without them (built by hand) has every mesh
  // baked at texelWidth x texelHeight over its first set.
  std::optional<MeshTexels> TexelsOf(std::size_t m) const {
    if (meshTexels.empty()) {
      if (texelWidth == 0) return std::nullopt;
      return MeshTexels{texelWidth, texelHeight, 0};
    }
    return m < meshTexels.size() ? meshTexels[m] : std::nullopt;
  }
  std::string faces = "quads";     // how the OBJ files were read: "quads" or "any"
  UpAxis up = UpAxis::kZ;          // the scene's up axis; the transfer does not depend on it
  OutputOptions output;
  std::string gltfPath;      // empty: no glTF file
  std::string manifestPath;  // empty: no manifest
};

}  // namespace vellordin
