#include "cli/merge_options.h"

#include <charconv>
#include <map>
#include <optional>
#include <vector>

namespace vellordin {
namespace {

std::string Shortest(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return {text, end};
}

// The error for an option that disagrees with the header, e.g. "--seed 6: the shard file
// a.shard was baked with seed 5; leave --seed out to take it from the shard files".
std::string Disagrees(const std::string& given, const std::string& option, const std::string& file,
                      const std::string& header) {
  return given + ": the shard file " + file + " was baked with " + header + "; leave " + option +
         " out to take it from the shard files";
}

std::string ModeOption(const std::string& mode) {
  if (mode == "self-shadowed") return "--self-shadow";
  if (mode == "shadowed") return "--shadowed";
  return "neither --shadowed nor --self-shadow";
}

// The colours of a coloured header, as options: a mesh whose recorded colour the options would
// not give it already (its materials' surface, or the grey number) is named with its colour.
void TakeShardColour(const ShardSettings& header, const Scene& scene, ComputeOptions& compute) {
  if (!header.coloured) return;
  compute.materials = !header.materials.empty();
  compute.missingTexturesGrey = compute.materials && header.missingTexturesGrey;
  compute.albedoColour.reset();
  compute.albedoColourByName.clear();
  std::vector<double> grey;
  if (ResolveAlbedo(scene, compute, &grey)) return;
  const std::vector<BounceAlbedo> resolved = ResolveBounceAlbedo(scene, compute, grey);
  for (std::size_t m = 0; m < header.colour.size() && m < scene.meshes.size(); ++m) {
    const Mesh& mesh = *scene.meshes[m];
    const std::optional<Rgb>& colour = header.colour[m];
    if (!colour || mesh.nameIndex >= scene.names.size()) continue;
    if (!resolved[m].surface && resolved[m].rgb == *colour) continue;
    const std::string& name = scene.names[mesh.nameIndex];
    std::erase_if(compute.albedoByName, [&](const auto& entry) { return entry.first == name; });
    compute.albedoColourByName.emplace_back(name, *colour);
  }
}

// The texel options of the header, or, given on the command line, checked against it. --half is
// the merge's own (the textures' precision changes no computed value), but needs texels.
std::optional<std::string> TakeShardTexels(const ShardSettings& header, const std::string& file,
                                           BakeOptions& options) {
  if (options.given.texels) {
    ShardTexels given;
    given.size = {options.texelWidth, options.texelHeight};
    given.byName = options.texelsByName;
    given.uvSet = options.texelUvSet;
    given.rings = options.texelDilation;
    const std::string text = TexelOptionsText(given);
    if (text != TexelOptionsText(header.texels))
      return Disagrees(text, "--texels", file, TexelOptionsText(header.texels));
  }
  if (!header.texels) {
    if (options.texelHalf)
      return "--half: the shard file " + file + " was baked without texels; leave --half out";
    return std::nullopt;
  }
  options.texelWidth = header.texels->size.first;
  options.texelHeight = header.texels->size.second;
  options.texelsByName = header.texels->byName;
  options.texelUvSet = header.texels->uvSet;
  options.texelDilation = header.texels->rings;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> TakeShardSettings(const ShardSettings& header, const std::string& file,
                                             BakeOptions& options) {
  const BakeOptions::Given& given = options.given;
  if (header.mode != "fast" && header.mode != "shadowed" && header.mode != "self-shadowed")
    return "the shard file " + file + " names an unknown mode \"" + header.mode + "\"";
  if (given.mode) {
    const std::string mode = options.selfShadow ? "self-shadowed" : "shadowed";
    const std::string option = options.selfShadow ? "--self-shadow" : "--shadowed";
    if (mode != header.mode)
      return Disagrees(option, option, file,
                       "mode " + header.mode + " (" + ModeOption(header.mode) + ")");
  }
  const struct {
    bool given;
    const char* option;
    std::string value;   // as given
    std::string stored;  // as the header holds it
    const char* key;
  } numbers[] = {
      {given.seed, "--seed", options.seed ? std::to_string(*options.seed) : "",
       std::to_string(header.seed), "seed"},
      {given.samples, "--samples", std::to_string(options.samples), std::to_string(header.samples),
       "samples"},
      {given.bands, "--bands", std::to_string(options.output.bands), std::to_string(header.bands),
       "bands"},
      {given.bounces, "--bounces", std::to_string(options.bounces), std::to_string(header.bounces),
       "bounces"},
      {given.faces, "--faces", options.faces == FaceRule::kAny ? "any" : "quads", header.faces,
       "faces"},
  };
  for (const auto& n : numbers) {
    if (n.given && n.value != n.stored)
      return Disagrees(std::string(n.option) + " " + n.value, n.option, file,
                       std::string(n.key) + " " + n.stored);
  }
  if (header.faces != "any" && header.faces != "quads")
    return "the shard file " + file + " names an unknown face rule \"" + header.faces + "\"";
  options.shadowed = header.mode != "fast";
  options.selfShadow = header.mode == "self-shadowed";
  options.seed = header.seed;
  options.samples = header.samples;
  options.output.bands = header.bands;
  options.bounces = header.bounces;
  options.faces = header.faces == "any" ? FaceRule::kAny : FaceRule::kQuads;
  // The scene is read with the materials when the shards read it so.
  const bool materials = !header.materials.empty();
  if (options.materials && !materials)
    return Disagrees("--materials", "--materials", file, "the meshes' albedo options alone");
  options.materials = materials;
  options.missingTexturesGrey = materials && header.missingTexturesGrey;
  return TakeShardTexels(header, file, options);
}

std::optional<std::string> TakeShardAlbedo(const ShardSettings& header, const std::string& file,
                                           const BakeOptions& options, const Scene& scene,
                                           ComputeOptions& compute) {
  if (options.given.albedo) {
    if (header.bounces == 0)
      return "--albedo: the shard file " + file +
             " was baked without bounces, so with no albedo; leave --albedo out";
    std::vector<double> albedo;
    if (auto problem = ResolveAlbedo(scene, compute, &albedo)) return problem;
    for (std::size_t m = 0; m < albedo.size() && m < header.albedo.size(); ++m) {
      if (albedo[m] == header.albedo[m]) continue;
      const Mesh& mesh = *scene.meshes[m];
      const std::string name =
          mesh.nameIndex < scene.names.size() ? scene.names[mesh.nameIndex] : std::string();
      return Disagrees(
          "--albedo gives mesh " + std::to_string(m) + " (\"" + name + "\") " + Shortest(albedo[m]),
          "--albedo", file, "albedo " + Shortest(header.albedo[m]) + " for it");
    }
    return std::nullopt;
  }
  // The header holds the albedo by mesh. Written as options: the commonest value for every
  // mesh (the first mesh's on a tie), and the others by name.
  if (header.albedo.empty()) return std::nullopt;
  std::map<double, std::size_t> counts;
  double common = header.albedo.front();
  for (double a : header.albedo) {
    if (++counts[a] > counts[common]) common = a;
  }
  compute.albedo = common;
  compute.albedoByName.clear();
  for (std::size_t m = 0; m < header.albedo.size() && m < scene.meshes.size(); ++m) {
    const Mesh& mesh = *scene.meshes[m];
    if (header.albedo[m] == common || mesh.nameIndex >= scene.names.size()) continue;
    compute.albedoByName.emplace_back(scene.names[mesh.nameIndex], header.albedo[m]);
  }
  TakeShardColour(header, scene, compute);
  return std::nullopt;
}

}  // namespace vellordin
