#include "cli/bake_options.h"

#include <CLI/CLI.hpp>

#include "cli/exit_code.h"

namespace vellordin {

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
  CLI::Option* seedOption =
      app.add_option("--seed", seed,
                     "Seed of the sample jitter (0 to 4294967295): the same seed and scene give "
                     "byte-identical files. Default: the clock");
  app.add_option("--threads", options.threads, "Worker threads; 0 = every hardware thread")
      ->capture_default_str();
  app.add_flag("--quiet", options.quiet,
               "No log lines and no progress bar; warnings and errors still go to stderr");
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
  return {options, kExitSuccess};
}

}  // namespace vellordin
