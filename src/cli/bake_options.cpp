#include "cli/bake_options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "cli/exit_code.h"
#include "output/shard_file.h"
#include "engine/projection_options.h"
#include "scene/memory_budget.h"
#include "scene/worker_threads.h"

namespace vellordin {

std::optional<std::pair<std::string, double>> ParseAlbedo(const std::string& text) {
  const std::size_t equals = text.rfind('=');
  const std::string name = equals == std::string::npos ? "" : text.substr(0, equals);
  const std::string number = equals == std::string::npos ? text : text.substr(equals + 1);
  double value = 0.0;
  if (number.empty() || !CLI::detail::lexical_cast(number, value) || !(value >= 0.0) ||
      !(value <= 1.0))
    return std::nullopt;
  if (equals != std::string::npos && name.empty()) return std::nullopt;
  return std::pair{name, value};
}

std::optional<std::pair<std::string, Rgb>> ParseAlbedoColour(const std::string& text) {
  const std::size_t equals = text.rfind('=');
  const std::string name = equals == std::string::npos ? "" : text.substr(0, equals);
  const std::string numbers = equals == std::string::npos ? text : text.substr(equals + 1);
  if (equals != std::string::npos && name.empty()) return std::nullopt;
  std::vector<double> values;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = numbers.find(',', start);
    const std::string number = numbers.substr(start, comma - start);
    double value = 0.0;
    if (number.empty() || !CLI::detail::lexical_cast(number, value) || !(value >= 0.0) ||
        !(value <= 1.0))
      return std::nullopt;
    values.push_back(value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (values.size() == 1) return std::pair{name, Rgb{values[0], values[0], values[0]}};
  if (values.size() != 3) return std::nullopt;
  return std::pair{name, Rgb{values[0], values[1], values[2]}};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> ParseShard(const std::string& text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::uint32_t k = 0;
  std::uint32_t n = 0;
  const std::string first = text.substr(0, slash);
  const std::string second = text.substr(slash + 1);
  auto digits = [](const std::string& t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(first) || !digits(second) || !CLI::detail::lexical_cast(first, k) ||
      !CLI::detail::lexical_cast(second, n) || k < 1 || k > n || n > kMaxShards)
    return std::nullopt;
  return std::pair{k - 1, n};
}

namespace {

// A usage error found after parsing, worded like CLI11's own.
ParsedCommandLine Usage(const std::string& text) {
  std::fprintf(stderr, "%s\nRun with --help for more information.\n", text.c_str());
  return {std::nullopt, kExitBadInput};
}

// "WxH" with each side from 1 to 16384.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ParseTexelSize(std::string_view text);

// "WxH" or "NAME=WxH" (the name up to the last '='): the name (empty for every mesh) and size.
std::optional<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>> ParseTexels(
    const std::string& text) {
  const std::size_t equals = text.rfind('=');
  const std::string name = equals == std::string::npos ? std::string{} : text.substr(0, equals);
  if (equals != std::string::npos && name.empty()) return std::nullopt;
  const auto size =
      ParseTexelSize(std::string_view(text).substr(equals == std::string::npos ? 0 : equals + 1));
  if (!size) return std::nullopt;
  return std::pair{name, *size};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> ParseTexelSize(std::string_view text) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) return std::nullopt;
  std::uint32_t side[2] = {0, 0};
  const std::string_view parts[2] = {text.substr(0, x), text.substr(x + 1)};
  for (int i = 0; i < 2; ++i) {
    const auto [end, error] =
        std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), side[i]);
    if (error != std::errc{} || end != parts[i].data() + parts[i].size() || side[i] < 1 ||
        side[i] > 16384)
      return std::nullopt;
  }
  return std::pair{side[0], side[1]};
}

}  // namespace

ParsedCommandLine ParseBakeOptions(int argc, const char* const* argv) {
  CLI::App app{
      "Precomputes diffuse radiance transfer for the meshes of a scene file and writes one\n"
      "coefficient file per mesh (the mesh path with .shc in place of .obj): 16 little-endian\n"
      "doubles per vertex record. Mesh paths resolve against the working directory.",
      "vellordin-bake"};
  app.set_version_flag("--version", "vellordin-bake " VELLORDIN_VERSION);

  BakeOptions options;
  std::uint32_t seed = 0;
  app.add_flag("--shadowed", options.shadowed,
               "Let meshes shadow one another (slower); fast mode otherwise");
  app.add_flag("--self-shadow", options.selfShadow,
               "Let every mesh shadow itself too (creases, folds, cavities), with ray origins "
               "scaled to each mesh's own edge lengths; implies --shadowed");
  CLI::Option* seedOption =
      app.add_option("--seed", seed,
                     "Seed of the sample jitter (0 to 4294967295): the same seed and scene give "
                     "byte-identical files. Default: the clock");
  app.add_option("--threads", options.threads,
                 "Worker threads, up to " + std::to_string(kMaxThreads) +
                     "; 0 = every hardware thread")
      ->check(CLI::Range(0u, kMaxThreads))
      ->capture_default_str();
  std::string memoryBudget;
  app.add_option("--memory-budget", memoryBudget,
                 "Memory the bake may plan for, in bytes or with K, M, G or T (1024-based), "
                 "e.g. 512M or 4G; 0 = three quarters of physical memory. What the direct pass "
                 "found is kept for the bounce passes only while it fits (otherwise they trace "
                 "again: slower, the same bytes); a bake whose records alone need more is "
                 "refused")
      ->type_name("BYTES")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return ParseByteCount(text) ? "" : ByteCountProblem(text);
          },
          ""));
  app.add_option("--bands", options.output.bands,
                 "SH bands per record, 1 to 4: each record holds the first bands^2 "
                 "coefficients, the same values as a 4-band bake's")
      ->check(CLI::Range(1, kBandCount))
      ->capture_default_str();
  app.add_option("--samples", options.samples,
                 "Directions per record: k x k for k from 10 to 200 (100 to 40000); more "
                 "samples, less noise in shadowed transfer")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            int samples = 0;
            if (!CLI::detail::lexical_cast(text, samples) || !IsSampleCount(samples)) {
              return "must be k x k for a whole k from 10 to 200 (100, 121, ..., 2500, ..., "
                     "40000), not " +
                     text;
            }
            return {};
          },
          "k*k, k in [10, 200]"))
      ->capture_default_str();
  app.add_flag("--float32", options.output.float32,
               "Little-endian single precision, each value rounded once from the double");
  std::string format = "shc";
  app.add_option("--format", format,
                 "shc: headerless records (mesh path with shc in place of its last three "
                 "characters); npy: NumPy's .npy, shape (records, bands^2), as ...npy")
      ->check(CLI::IsMember({"shc", "npy"}))
      ->capture_default_str();
  std::vector<std::string> texels;
  app.add_option("--texels", texels,
                 "Also bake every mesh per texel: a W x H texture of transfer over its UV set "
                 "(--uv), beside its coefficient file as mesh.texels.exr (or .texels.npy with "
                 "--format npy); NAME=WxH for the meshes of that name in the scene file only "
                 "(the others per vertex unless WxH is given too); may be given several times; "
                 "docs/texels.md")
      ->type_name("WxH|NAME=WxH")
      ->allow_extra_args(false)
      ->check(
          [](const std::string& text) -> std::string {
            return ParseTexels(text) ? std::string{}
                                     : "expected WxH or NAME=WxH, each side from 1 to 16384, "
                                       "not " +
                                           text;
          },
          "WxH");
  app.add_option("--uv", options.texelUvSet,
                 "With --texels: the set of texture coordinates to lay the texels out over, 0 "
                 "(OBJ vt, glTF TEXCOORD_0) or 1 (glTF TEXCOORD_1); default the second set where "
                 "a glTF primitive has one, else the first")
      ->check(CLI::Range(0, 1));
  app.add_flag("--half", options.texelHalf,
               "With --texels: half floats in the OpenEXR files instead of 32-bit floats");
  auto* dilationOption =
      app.add_option("--dilation", options.texelDilation,
                     "With --texels: the rings of texels past the baked ones filled from their "
                     "neighbours, 0 (none: unbaked texels hold 0) to 16384; default every texel "
                     "that can be reached, as bilinear filtering at every mip level needs")
          ->check(CLI::Range(0, 16384));
  app.add_option("--bounces", options.bounces,
                 "Passes of light reflected between surfaces, 0 to " +
                     std::to_string(kMaxBounces) + "; needs --shadowed or --self-shadow")
      ->check(CLI::Range(0, kMaxBounces))
      ->capture_default_str();
  std::vector<std::string> albedos;
  app.add_option("--albedo", albedos,
                 "Albedo for the bounces, 0 to 1: A or a linear colour R,G,B for every mesh "
                 "(default 0.5), or NAME=A or NAME=R,G,B for the mesh of that name in the scene "
                 "file; may be given several times; needs --bounces. A colour whose channels "
                 "differ makes a coloured bake: three channels a record")
      ->type_name("A|R,G,B|NAME=A|NAME=R,G,B")
      ->allow_extra_args(false)
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return ParseAlbedoColour(text)
                       ? ""
                       : "must be a number from 0 to 1, three of them as R,G,B, or NAME= either, "
                         "not " + text;
          },
          ""));
  app.add_flag("--materials", options.materials,
               "Each mesh's materials (OBJ Kd and map_Kd, glTF base colour, texture and vertex "
               "colours) give its albedo for the bounces, where no --albedo NAME= does; needs "
               "--bounces");
  std::string missingTextures;
  app.add_option("--missing-textures", missingTextures,
                 "grey: a texture that is missing or cannot be read is a warning and its surface "
                 "takes its other factors, instead of an error; needs --materials")
      ->type_name("grey")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return text == "grey" ? ""
                                  : "must be grey (without the option a missing texture is an "
                                    "error), not " + text;
          },
          ""));
  std::string faces = "quads";
  app.add_option("--faces", faces,
                 "quads: OBJ faces are quads whose corners give p/t/n, counted from 1; any: also "
                 "triangles, polygons, negative numbers and corners without t or n")
      ->check(CLI::IsMember({"quads", "any"}))
      ->capture_default_str();
  std::string up;
  app.add_option("--up", up,
                 "Which scene axis points up, z or y, for the manifest and the glTF file (a z-up "
                 "scene's gets a root node that stands it upright); the coefficients do not "
                 "change. Default: y for a glTF file, z for a scene file")
      ->check(CLI::IsMember({"z", "y"}));
  const CLI::Validator aFile(
      [](std::string& text) -> std::string { return text.empty() ? "must name a file" : ""; }, "");
  app.add_option("--gltf", options.gltfPath,
                 "Also write the whole scene with its transfer as one binary glTF file")
      ->type_name("OUT.glb")
      ->check(aFile);
  app.add_option("--manifest", options.manifestPath,
                 "Also write a JSON manifest: version, options, seed, and per mesh the files "
                 "and their SHA-256. When the manifest already records this bake (same mesh "
                 "files, options, seed and version) and its outputs are unchanged, write nothing "
                 "and log \"Up to date.\"")
      ->type_name("FILE.json")
      ->check(aFile);
  std::string shard;
  CLI::Option* shardOption =
      app.add_option("--shard", shard,
                     "Compute only share K of N of one pass and write it to a shard file, for a "
                     "bake spread over processes or machines; needs --seed")
          ->type_name("K/N")
          ->check(CLI::Validator(
              [](std::string& text) -> std::string {
                if (ParseShard(text)) return "";
                return "must be K/N with 1 <= K <= N <= " + std::to_string(kMaxShards) +
                       ", not " + text;
              },
              ""));
  CLI::Option* passOption =
      app.add_option("--pass", options.pass,
                     "With --shard: the pass, 0 (the direct one) or a bounce from 1 to --bounces")
          ->check(CLI::Range(0, kMaxBounces))
          ->capture_default_str();
  CLI::Option* previousOption =
      app.add_option("--previous", options.previousFile,
                     "With --shard --pass B: the merged pass B-1 (default SCENE_FILE.pass-<B-1>"
                     ".merged)")
          ->check(aFile);
  CLI::Option* shardOutOption =
      app.add_option("--shard-out", options.shardOut,
                     "With --shard: the shard file (default SCENE_FILE.pass-<P>.shard-<K>-of-<N>)")
          ->check(aFile);
  CLI::Option* mergeOption =
      app.add_option("--merge", options.mergeFiles,
                     "Assemble the shard files of one pass: after the last pass into the usual "
                     "outputs, byte-identical to a bake in one process; before it into a merged "
                     "pass file. The bake's options come from the shards' headers; any given "
                     "must agree with them")
          ->type_name("SHARD...")
          ->expected(1, -1)
          ->check(aFile);
  CLI::Option* passOutOption =
      app.add_option("--pass-out", options.passOut,
                     "With --merge before the last pass: the merged pass file (default "
                     "SCENE_FILE.pass-<P>.merged)")
          ->check(aFile);
  app.add_flag("--quiet", options.quiet,
               "No log lines and no progress bar; warnings and errors still go to stderr");
  std::string progress = "bar";
  app.add_option("--progress", progress,
                 "bar: a progress bar on stderr when it is a terminal; json: one JSON object per "
                 "line on stderr, terminal or not (phase, pass, passes, done, total, percent, "
                 "elapsed, eta), also with --quiet")
      ->check(CLI::IsMember({"bar", "json"}))
      ->capture_default_str();
  app.add_option("SCENE_FILE", options.sceneFile,
                 "Scene file: one mesh per line, \"mesh.obj\" \"name\"")
      ->required();
  app.footer(
      "Exit status: 0 success, 1 a coefficient file was not written, 2 usage error or a scene\n"
      "that cannot be loaded, 128 + signal number when interrupted (130 for Ctrl-C).");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version arrive here too, with exit code 0.
    const int code = app.exit(error);
    return {std::nullopt, code == 0 ? kExitSuccess : kExitBadInput};
  }
  if (seedOption->count() != 0) options.seed = seed;
  if (!memoryBudget.empty()) options.memoryBudget = *ParseByteCount(memoryBudget);
  auto given = [&app](const char* name) { return app.get_option(name)->count() != 0; };
  options.given = {.mode = given("--shadowed") || given("--self-shadow"),
                   .seed = given("--seed"),
                   .samples = given("--samples"),
                   .bands = given("--bands"),
                   .bounces = given("--bounces"),
                   .albedo = !albedos.empty(),
                   .faces = given("--faces")};
  const bool merge = mergeOption->count() != 0;
  // A merge takes the mode, the bounces and the albedo from its shards' header and checks
  // those given against it instead (cli/merge_options.h), so the next two rules skip it.
  if (options.bounces > 0 && !options.shadowed && !options.selfShadow && !merge) {
    std::fprintf(stderr,
                 "--bounces: fast mode has no occluders to reflect light; add --shadowed or "
                 "--self-shadow\nRun with --help for more information.\n");
    return {std::nullopt, kExitBadInput};
  }
  // An albedo scales only bounced light: without bounces it would change nothing.
  if (!albedos.empty() && options.bounces == 0 && !merge)
    return Usage(
        "--albedo: only bounced light is reflected with an albedo, and this bake has no "
        "bounces; add --bounces N (1 to 8) with --shadowed or --self-shadow");
  if (options.materials && options.bounces == 0 && !merge)
    return Usage(
        "--materials: only bounced light is reflected with the materials' colours, and this "
        "bake has no bounces; add --bounces N (1 to 8) with --shadowed or --self-shadow");
  if (!missingTextures.empty() && !options.materials)
    return Usage("--missing-textures goes with --materials: without it no texture is read");
  options.missingTexturesGrey = missingTextures == "grey";
  for (const std::string& text : albedos) {
    // Named copies, not bindings: clang 14 captures no structured bindings in lambdas.
    const auto parsed = *ParseAlbedoColour(text);
    const std::string& name = parsed.first;
    const auto& rgb = parsed.second;
    const bool grey = rgb[0] == rgb[1] && rgb[1] == rgb[2];
    // A name is in one list, whichever the user gave last.
    auto forget = [&name](auto& list) {
      std::erase_if(list, [&name](const auto& entry) { return entry.first == name; });
    };
    if (name.empty() && grey) {
      options.albedo = rgb[0];
      options.albedoColour.reset();
    } else if (name.empty()) {
      options.albedoColour = rgb;
    } else if (grey) {
      forget(options.albedoColourByName);
      options.albedoByName.emplace_back(name, rgb[0]);
    } else {
      forget(options.albedoByName);
      options.albedoColourByName.emplace_back(name, rgb);
    }
  }
  if (shardOption->count() != 0) {
    const auto parsed = ParseShard(shard);
    options.shard = parsed->first;
    options.shards = parsed->second;
  }
  if (options.shard && merge) return Usage("--shard and --merge are two steps: give one of them");
  if (options.shard && !options.seed)
    return Usage("--shard needs --seed: every shard of a bake must draw the same samples");
  if (!options.shard) {
    for (const CLI::Option* only : {passOption, previousOption, shardOutOption}) {
      if (only->count() != 0) return Usage(only->get_name() + " goes with --shard");
    }
  } else {
    if (!options.gltfPath.empty() || !options.manifestPath.empty())
      return Usage("--gltf and --manifest are written by the merge, not by a shard");
    if (options.pass > options.bounces)
      return Usage("--pass " + std::to_string(options.pass) + ": the bake has " +
                   std::to_string(options.bounces) + " bounces");
    if (options.pass == 0 && previousOption->count() != 0)
      return Usage("--previous goes with --pass 1 or later: the direct pass reads no pass");
    if (options.pass > 0 && options.previousFile.empty())
      options.previousFile = MergedPassPath(options.sceneFile, options.pass - 1);
    if (options.shardOut.empty())
      options.shardOut =
          ShardFilePath(options.sceneFile, options.pass, *options.shard, options.shards);
  }
  if (!merge && passOutOption->count() != 0) return Usage("--pass-out goes with --merge");
  options.output.format = format == "npy" ? CoefficientFormat::kNpy : CoefficientFormat::kShc;
  for (const std::string& text : texels) {
    const auto parsed = *ParseTexels(text);
    const std::string& name = parsed.first;
    const auto& size = parsed.second;
    if (name.empty()) {
      options.texelWidth = size.first;
      options.texelHeight = size.second;
    } else {
      // A name given twice keeps its last size.
      std::erase_if(options.texelsByName, [&](const auto& entry) { return entry.first == name; });
      options.texelsByName.emplace_back(name, size);
    }
  }
  // A merge takes the texel options from its shards, and writes the textures: --half is its own.
  if (options.texelHalf && texels.empty() && !merge) return Usage("--half goes with --texels");
  if (options.texelUvSet >= 0 && texels.empty()) return Usage("--uv goes with --texels");
  if (dilationOption->count() != 0 && texels.empty()) return Usage("--dilation goes with --texels");
  // .npy textures are float32 only: a --half that changed nothing would go unnoticed.
  if (options.texelHalf && format == "npy")
    return Usage("--half goes with OpenEXR texel files; --format npy writes float32 textures");
  options.given.texels = !texels.empty();
  options.faces = faces == "any" ? FaceRule::kAny : FaceRule::kQuads;
  if (!up.empty()) options.up = ParseUpAxis(up);
  options.progressJson = progress == "json";
  return {options, kExitSuccess};
}

}  // namespace vellordin
