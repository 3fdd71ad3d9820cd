#pragma once

#include <optional>
#include <string>
#include <vector>

#include "render/renderer.h"
#include "scene/mesh.h"
#include "scene/up_axis.h"

namespace vellordin {

struct RenderOptions {
  std::string sceneFile;
  std::string outputPath;         // the PNG file; with a turntable, the pattern of the frames
  std::string light = "sky";      // a preset name, or a Radiance .hdr file
  double rotateDegrees = 0.0;     // the light turned about the vertical axis
  RenderSettings render;          // size, camera, surface albedo, exposure, background, threads
  int turntableFrames = 0;        // 0: one picture
  std::string manifestPath;       // empty: the layout of the coefficient files is inferred
  std::optional<FaceRule> faces;  // none: the manifest's, or quads
  std::optional<UpAxis> up;       // none: the manifest's, or the scene file's (DefaultUpAxis)
  bool materials = false;         // draw surfaces in their materials' colours (also the manifest's)
  bool texels = false;             // draw meshes from the texel textures beside them
  std::optional<int> uvSet;        // --uv: the textures' set; none: the manifest's, or the default
  bool quiet = false;
};

struct ParsedRenderCommandLine {
  std::optional<RenderOptions> options;  // none: the program ends with exitCode
  int exitCode = 0;
  std::vector<std::string> warnings;  // for standard error, e.g. a deprecated option used
};

// Parses vellordin-render's command line. --help and --version print to standard output and
// end with 0; a usage error is explained on standard error and ends with kExitBadInput.
ParsedRenderCommandLine ParseRenderOptions(int argc, const char* const* argv);

// The name of turntable frame `frame` of `frames`: OUT.png -> OUT_000.png, OUT_001.png, ...,
// with as many digits as the last frame needs, at least three.
std::string TurntableFramePath(const std::string& outputPath, int frame, int frames);

}  // namespace vellordin
