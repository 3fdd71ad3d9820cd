/*
 * Turns the command line of the renderer into RenderOptions, or into an exit code when there is
 * nothing to draw. ParseRenderOptions binds each option to a variable, and the library fills these
 * in and runs the checks during app.parse. Options that need more than one plain value, such as
 * the size and the view, arrive as text and are converted afterwards. What the user left out stays
 * empty where the manifest or the scene file may still decide it. TurntableFramePath is separate
 * and names the picture of each frame.
 */
#include "cli/render_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <string>
#include <string_view>

#include "cli/exit_code.h"
#include "render/environment_light.h"
#include "scene/worker_threads.h"

namespace vellordin {
namespace {

// Two numbers separated by `separator`, each read whole, e.g. "1024x768" or "35,-10".
template <typename Number>
bool ParsePair(std::string_view text, char separator, Number& first, Number& second) {
  // Splits at the first separator, so a second one lands in the second part and makes it fail:
  // "1x2x3" leaves "2x3", which is not read to its end.
  const std::size_t at = text.find(separator);
  if (at == std::string_view::npos) return false;
  const std::string_view a = text.substr(0, at);
  const std::string_view b = text.substr(at + 1);
  const auto parse = [](std::string_view part, Number& value) {
    // A number too large for the type comes back as an error in ec. Comparing ptr with the end
    // refuses trailing text, as in "768px"; from_chars also takes no leading space or plus sign.
    const auto result = std::from_chars(part.data(), part.data() + part.size(), value);
    return !part.empty() && result.ec == std::errc() && result.ptr == part.data() + part.size();
  };
  // When only the second part is bad, first has already been written, so the values count only if
  // the result is true.
  return parse(a, first) && parse(b, second);
}

constexpr int kMaxSide = 16384;

std::string PresetList() {
  std::string text = "Light presets (--light NAME):\n";
  for (const LightPreset& preset : LightPresets()) {
    text += "  " + std::string(preset.name);
    // Pads names to 18 columns: one of 6 characters gets 12 spaces. The sizes are unsigned, so the
    // comparison must come before the subtraction; a name of 18 or more gets a single space.
    text.append(preset.name.size() < 18 ? 18 - preset.name.size() : 1, ' ');
    text += preset.description + "\n";
  }
  return text;
}

}  // namespace

// The returned options are set only on success; otherwise exitCode tells the caller how to end.
// The local variables bound below must outlive app.parse, which writes to them.
ParsedRenderCommandLine ParseRenderOptions(int argc, const char* const* argv) {
  CLI::App app{
      "Draws a baked scene relit by an environment light, as a PNG picture: each vertex's\n"
      "radiance is (surface albedo / pi) times the dot product of its transfer coefficients\n"
      "(read from the coefficient files beside the meshes) with the light's coefficients.\n"
      "Nothing is baked.",
      "vellordin-render"};
  app.set_version_flag("--version", "vellordin-render " VELLORDIN_VERSION);

  RenderOptions options;
  // A validator accepts by returning an empty string; any other text is the reason for refusing.
  const CLI::Validator aFile(
      [](std::string& text) -> std::string { return text.empty() ? "must name a file" : ""; }, "");
  app.add_option("-o,--output", options.outputPath, "The PNG file to write")
      ->type_name("OUT.png")
      ->required()
      ->check(aFile);
  app.add_option("--light", options.light,
                 "A light preset (see below) or an equirectangular Radiance .hdr image")
      ->type_name("NAME|FILE.hdr")
      ->capture_default_str();
  app.add_option("--rotate", options.rotateDegrees,
                 "Turn the light about the up axis by this many degrees (counter-clockwise "
                 "seen from above)")
      ->type_name("DEGREES")
      ->capture_default_str();
  // Kept as text so that the help can show the default in the form the user types. The check only
  // tests it; the numbers are stored after parsing.
  std::string size = "1024x768";
  app.add_option("--size", size, "Picture size in pixels, each side 1 to 16384")
      ->type_name("WxH")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            int w = 0;
            int h = 0;
            if (!ParsePair(text, 'x', w, h) || w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
              return "must be WIDTHxHEIGHT, each 1 to 16384, not " + text;
            }
            return {};
          },
          ""))
      ->capture_default_str();
  std::string viewText = "35,25";
  app.add_option("--view", viewText,
                 "Where the camera stands: azimuth from +x towards +y and elevation above the "
                 "horizon, in degrees")
      ->type_name("AZIMUTH,ELEVATION")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            double azimuth = 0.0;
            double elevation = 0.0;
            // from_chars reads "inf" and "nan" as doubles, so both have to be kept out here. The
            // negated range also refuses a NaN elevation, since it compares false with everything.
            // The azimuth may exceed a full turn: "400,10" passes, "35,91" does not.
            if (!ParsePair(text, ',', azimuth, elevation) || !std::isfinite(azimuth) ||
                !(elevation >= -90.0 && elevation <= 90.0)) {
              return "must be AZIMUTH,ELEVATION in degrees, elevation -90 to 90, not " + text;
            }
            return {};
          },
          ""))
      ->capture_default_str();
  app.add_option("--distance", options.render.camera.distance,
                 "Camera distance from the centre of the scene's bounding box, in scene units. "
                 "Default: just far enough to frame the box")
      ->check(CLI::PositiveNumber);
  app.add_option("--fov", options.render.camera.fieldOfViewDegrees,
                 "Field of view across the picture's height, in degrees")
      ->check(CLI::Range(1.0, 170.0))
      ->capture_default_str();
  // The surfaces' reflectance when drawn; the baker's --albedo is another thing (what bounce
  // passes reflect), hence a name of its own. The old name is kept for scripts that use it.
  CLI::Option* surfaceAlbedo =
      app.add_option("--surface-albedo", options.render.albedo,
                     "Diffuse reflectance of every surface as drawn, 0 to 1 (not the bake's "
                     "bounce --albedo)")
          ->check(CLI::Range(0.0, 1.0))
          ->capture_default_str();
  // Writes to the same variable as --surface-albedo, so giving both is refused instead of letting
  // one overwrite the other. The pointer is kept to see after parsing whether the old name was
  // used.
  CLI::Option* oldAlbedo =
      app.add_option("--albedo", options.render.albedo, "Deprecated: --surface-albedo")
          ->check(CLI::Range(0.0, 1.0))
          ->excludes(surfaceAlbedo);
  app.add_option("--exposure", options.render.exposureStops,
                 "Exposure in stops: radiance is multiplied by 0.6 x 2^STOPS before the tone curve")
      ->type_name("STOPS")
      ->check(CLI::Range(-20.0, 20.0))
      ->capture_default_str();
  bool noBackground = false;
  app.add_flag("--no-background", noBackground,
               "Plain grey where no surface is, instead of the light itself");
  // 1 is not the same as leaving the option out: it writes one picture with a numbered name,
  // whereas without the option the output path is used unchanged.
  app.add_option("--turntable", options.turntableFrames,
                 "Write N pictures (OUT_000.png, OUT_001.png, ...) with the light turning once "
                 "around")
      ->type_name("N")
      ->check(CLI::Range(1, 100000));
  // Empty means not given, which must stay distinct from "quads": only then may the manifest's
  // rule be used.
  std::string faces;
  app.add_option("--faces", faces,
                 "How the bake read the OBJ files, quads or any (its --faces), so that the "
                 "records line up with the coefficient files. Default: the manifest's, or quads")
      ->check(CLI::IsMember({"quads", "any"}));
  std::string up;
  app.add_option("--up", up,
                 "Which scene axis points up, z or y: where the light's sky is, the axis "
                 "--rotate turns about and the camera's view. Default: the manifest's, or y for "
                 "a glTF file and z for a scene file")
      ->check(CLI::IsMember({"z", "y"}));
  app.add_option("--manifest", options.manifestPath,
                 "The bake's manifest: read the coefficient files in the bands, precision and "
                 "format it names. Without it .npy files are read by their header and .shc "
                 "files must hold 16 doubles per record")
      ->type_name("FILE.json")
      ->check(aFile);
  app.add_option("--threads", options.render.threads,
                 "Threads, up to " + std::to_string(kMaxThreads) + "; 0 = every hardware thread")
      ->check(CLI::Range(0u, kMaxThreads))
      ->capture_default_str();
  app.add_flag("--materials", options.materials,
               "Draw each surface in its materials' base colour (OBJ Kd and map_Kd, glTF base "
               "colour and vertex colours) instead of --surface-albedo; on by itself for a bake "
               "whose manifest says it read materials");
  app.add_flag("--texels", options.texels,
               "Draw each mesh that has a texel texture beside it (mesh.texels.exr or "
               "mesh.texels.npy, from vellordin-bake --texels) per pixel from the texture at "
               "its texture coordinates; the other meshes from their coefficient files");
  // Optional because 0 is a real set and cannot also mean that none was given.
  std::optional<int> uvSet;
  app.add_option("--uv", uvSet,
                 "With --texels: the set of texture coordinates the textures lie over, as the "
                 "baker's --uv: 0 (OBJ vt, glTF TEXCOORD_0) or 1 (glTF TEXCOORD_1). Default: the "
                 "manifest's, or the baker's default (the second set where a mesh has one)")
      ->check(CLI::Range(0, 1));
  app.add_flag("--quiet", options.quiet, "No line for each picture written");
  app.add_option("SCENE_FILE", options.sceneFile,
                 "Scene file: one mesh per line, \"mesh.obj\" \"name\"; the coefficient files are "
                 "read from beside the meshes")
      ->required();
  app.footer(PresetList() +
             "\nExit status: 0 success, 1 a picture could not be written, 2 usage error, or a "
             "scene,\ncoefficient file, manifest or light that cannot be read.");

  try {
    // --help and --version also arrive as a ParseError. app.exit prints their text and returns 0
    // for them; the library's various other codes all become kExitBadInput.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return {std::nullopt, code == 0 ? kExitSuccess : kExitBadInput, {}};
  }
  ParsedRenderCommandLine parsed;
  if (oldAlbedo->count() != 0) {
    parsed.warnings.push_back(
        "--albedo is deprecated: use --surface-albedo (the receiving surfaces' reflectance, not "
        "the bake's bounce albedo)");
  }
  // The results can be ignored: text from the user has passed the same ParsePair in its check, and
  // the defaults are well formed.
  ParsePair(size, 'x', options.render.width, options.render.height);
  ParsePair(viewText, ',', options.render.camera.azimuthDegrees,
            options.render.camera.elevationDegrees);
  options.render.background = !noBackground;
  if (!up.empty()) options.up = ParseUpAxis(up);
  // This rule spans two options and is tested once both are known. parsed.options is still empty
  // at this point, so the caller ends with the exit code and draws nothing.
  if (uvSet && !options.texels) {
    std::fprintf(stderr, "--uv goes with --texels\nRun with --help for more information.\n");
    parsed.exitCode = kExitBadInput;
    return parsed;
  }
  options.uvSet = uvSet;
  // Left unset when the option was not given, so that Render can turn to the manifest.
  if (!faces.empty()) options.faces = faces == "any" ? FaceRule::kAny : FaceRule::kQuads;
  parsed.options = options;
  parsed.exitCode = kExitSuccess;
  return parsed;
}

// Puts the frame number between the name and its extension: "out/pic.png" with frame 7 of 36 gives
// "out/pic_007.png".
std::string TurntableFramePath(const std::string& outputPath, int frame, int frames) {
  std::string stem = outputPath;
  std::string extension = ".png";
  const std::size_t slash = outputPath.rfind('/');
  const std::size_t dot = outputPath.rfind('.');
  // The dot must belong to the file name and not start it. In "a.b/pic" it lies in the folder, and
  // in "out/.pic" it follows the slash; both keep the whole path as the stem and get ".png".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
    stem = outputPath.substr(0, dot);
    extension = outputPath.substr(dot);
  }
  int digits = 1;
  // Counts the digits of the highest frame number, which is one less than the number of frames:
  // 1000 frames end at 999 and need 3, 1001 end at 1000 and need 4. With at least 3 digits and one
  // width for the whole run, the names sort in frame order.
  for (int last = frames - 1; last >= 10; last /= 10) ++digits;
  const auto width = static_cast<std::size_t>(std::max(3, digits));
  std::string number = std::to_string(frame);
  if (number.size() < width) number.insert(0, width - number.size(), '0');
  return stem + "_" + number + extension;
}

}  // namespace vellordin
