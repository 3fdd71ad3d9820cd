// vellordin-render: draws a baked scene relit by an environment light, from the coefficient
// files beside its meshes, as PNG pictures.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/exit_code.h"
#include "cli/render_options.h"
#include "output/manifest_reader.h"
#include "render/environment_light.h"
#include "render/light_image.h"
#include "render/preview_scene.h"
#include "render/renderer.h"
#include "render/texel_transfer.h"
#include "render/transfer_files.h"
#include "scene/current_transfer.h"
#include "scene/input_error.h"
#include "scene/scene.h"
#include "scene/up_axis.h"

namespace vellordin {
namespace {

// Both strings go in as arguments of a fixed format, so a percent sign in a path or message is
// printed as it stands. Standard output is left for the lines about files read and written.
void PrintProblem(const char* kind, const std::string& text) {
  std::fprintf(stderr, "vellordin-render: %s: %s\n", kind, text.c_str());
}

// Takes the options by value because it fills in what the command line left open before it draws.
// Everything read from disk is read inside the try block, where an InputError becomes
// kExitBadInput; a picture that cannot be written gives kExitTaskFailed, and other exceptions pass
// on to main.
int Render(RenderOptions options) {
  std::unique_ptr<Scene> scene;
  std::optional<EnvironmentLight> light;
  std::vector<TexelTransfer> texels;
  try {
    std::optional<RecordedBake> recorded;
    if (!options.manifestPath.empty()) recorded = ReadManifest(options.manifestPath);
    // The command line wins over the manifest, and the manifest over quads. This must be settled
    // before LoadScene, which reads the meshes by this rule.
    FaceRule faces = FaceRule::kQuads;
    if (options.faces) {
      faces = *options.faces;
    } else if (recorded) {
      faces = recorded->faces;
    }
    // The textures lie over the set the bake laid them out over: as given, else as recorded.
    if (!options.uvSet && recorded) options.uvSet = recorded->texelUvSet;
    // The manifest may be present and still record no axis, hence the two tests before the scene
    // file decides.
    if (!options.up)
      options.up = recorded && recorded->up ? *recorded->up : DefaultUpAxis(options.sceneFile);
    // The camera, the light and the turntable all use this one axis; if one of them took another,
    // the sky would no longer be above the picture.
    options.render.camera.up = *options.up;
    // A bake that read surface colours is drawn in them; a texture gone since is grey.
    SceneLoadOptions load;
    load.faces = faces;
    load.materials = options.materials || (recorded && recorded->materials);
    load.missingTexturesGrey = true;
    scene = LoadScene(options.sceneFile, load);
    for (const std::string& warning : scene->warnings) PrintProblem("warning", warning);
    // Points into recorded, so it is valid only inside this try block. Null means that no manifest
    // was given.
    const RecordedFiles* files = recorded ? &recorded->files : nullptr;
    if (files) {
      ReadSceneTransfer(*scene, *files);
    } else {
      ReadSceneTransfer(*scene, std::nullopt);
    }
    if (options.texels) {
      for (const auto& mesh : scene->meshes) {
        const std::string path = CurrentTransferFiles(*scene, *mesh, files).texels;
        // A mesh without a texture still adds an empty entry, so that texels[i] stays the entry of
        // mesh i.
        texels.push_back(path.empty() ? TexelTransfer{} : ReadTexelFile(path));
        if (!path.empty() && !options.quiet) std::printf("Read %s.\n", path.c_str());
      }
      // Some meshes may lack a texture, but not all of them. all_of is also true of an empty list,
      // so a scene without meshes ends here too.
      if (std::all_of(texels.begin(), texels.end(), [](const auto& t) { return t.empty(); })) {
        throw InputError(options.sceneFile, 0,
                         files ? "--texels: the manifest records no texel texture of any mesh; "
                                 "bake with vellordin-bake --texels WxH"
                               : "--texels: no mesh has a texel texture of the kind of its "
                                 "coefficient files (mesh.texels.exr beside mesh.shc, "
                                 "mesh.texels.npy beside mesh.npy); bake with vellordin-bake "
                                 "--texels WxH");
      }
    }
    // An empty result is no exception: it is reported after the try block, with the list of
    // presets.
    light = ResolveLight(options.light);
    if (light) light = LightForUp(*light, *options.up);
  } catch (const InputError& error) {
    PrintProblem("error", error.what());
    return kExitBadInput;
  }
  if (!light) {
    // Built step by step: GCC 12 warns falsely (-Wrestrict) on a chain of + here.
    std::string message = "--light ";
    message += options.light;
    message += ": not a preset or a .hdr file; the presets are ";
    message += LightPresetNames();
    PrintProblem("error", message);
    return kExitBadInput;
  }

  // The texels are moved out and must not be used after this. -1 stands for a set that neither the
  // command line nor the manifest named.
  const PreviewScene preview(*scene, std::move(texels), options.uvSet.value_or(-1));
  scene.reset();  // the records are copied; the scene's memory can go
  Renderer renderer;
  // Without a turntable the loop still runs once, with frame 0 adding no turn.
  const int frames = options.turntableFrames > 0 ? options.turntableFrames : 1;
  const Vec3 vertical = FromZUp(*options.up, {0.0, 0.0, 1.0});
  for (int frame = 0; frame < frames; ++frame) {
    // The product is a double before the division, so nothing is cut to whole degrees. Four frames
    // with --rotate 30 give 30, 120, 210 and 300; the full turn is left out, as it would repeat
    // the first picture.
    const double degrees = options.rotateDegrees + 360.0 * frame / frames;
    // Each frame turns the original light, not the previous frame's, so rounding does not build up
    // over the turn.
    const EnvironmentLight turned =
        degrees == 0.0 ? *light : RotateLight(*light, vertical, degrees * std::numbers::pi / 180.0);
    const Image image = renderer.Render(preview, turned, options.render);
    const std::string path = options.turntableFrames > 0
                                 ? TurntableFramePath(options.outputPath, frame, frames)
                                 : options.outputPath;
    // The first failure ends the run; pictures of earlier frames stay on disk.
    if (const auto failure = WritePng(path, image)) {
      PrintProblem("error", "cannot write " + failure->path + ": " + failure->reason);
      return kExitTaskFailed;
    }
    if (!options.quiet) {
      std::printf("Wrote %s (%dx%d, light %s turned %g degrees).\n", path.c_str(), image.width,
                  image.height, options.light.c_str(), degrees);
    }
  }
  return kExitSuccess;
}

}  // namespace
}  // namespace vellordin

int main(int argc, char** argv) {
  const vellordin::ParsedRenderCommandLine parsed = vellordin::ParseRenderOptions(argc, argv);
  for (const std::string& warning : parsed.warnings) vellordin::PrintProblem("warning", warning);
  // No options does not have to mean failure: after --help the exit code is that of success.
  if (!parsed.options) return parsed.exitCode;
  // Render deals with InputError itself, so what arrives here is something else, such as
  // std::bad_alloc, and counts as a failed task.
  try {
    return vellordin::Render(*parsed.options);
  } catch (const std::exception& error) {
    vellordin::PrintProblem("error", error.what());
    return vellordin::kExitTaskFailed;
  }
}
