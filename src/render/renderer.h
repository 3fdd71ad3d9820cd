#pragma once

// The relit preview: draws the records of a scene lit by an environment light through their
// transfer, as a user's engine would, into an 8-bit sRGB picture.
//
// Per record and channel the outgoing radiance is (albedo / pi) dot(transfer, light); it is
// interpolated across each triangle (perspective-correct), the nearest surface wins (a depth
// test on 1 / distance), and the result goes through exposure, the filmic tone curve and the
// sRGB encoding (tone_curve.h). Where no surface is, the background shows the light itself,
// band-limited and windowed (BandWindow) so that its ringing does not show as dark patches,
// or a plain grey. Triangles are drawn from both sides;
// a triangle that reaches behind the camera is left out.
//
// A mesh with a texel texture (PreviewScene's textures) is shaded per pixel instead: its
// texels are relit once a picture like records, the texture coordinates are interpolated
// (perspective-correct) and the pixel takes the bilinear mix of the four texels nearest them,
// wrapping at the borders. Relighting is linear, so this is the relit bilinear lookup of the
// transfer. A textured mesh with materials takes its base colour at the same point
// (PreviewScene::textureAlbedo), as a mesh drawn from records takes it at its corners.
//
// The picture is split into bands of rows shared out over the threads. Each band draws its
// triangles in scene order, so the picture is the same for every thread count.
#include <cstdint>
#include <vector>

#include "render/camera.h"
#include "render/environment_light.h"
#include "render/image.h"
#include "render/preview_scene.h"

namespace vellordin {

struct RenderSettings {
  int width = 1024;  // pixels, at least 1
  int height = 768;
  CameraSettings camera;
  // The surfaces' diffuse reflectance, the same for every mesh; a mesh whose materials were read
  // shows its own base colour instead (PreviewScene::baseColours), per record.
  double albedo = 0.8;
  double exposureStops = 0.0;  // radiance is multiplied by 2^exposureStops before the curve
  bool background = true;      // false: plain grey where no surface is
  unsigned threads = 0;        // 0: every hardware thread
};

// The 8-bit value of every channel where no surface is and the background is off.
inline constexpr std::uint8_t kPlainBackground = 56;

// (albedo / pi) dot(transfer, light) per channel for records [first, last) of the scene,
// three floats per record into radiance[3 * (record - first)]. What the renderer computes for
// each record before drawing; on its own for measuring and for callers that shade elsewhere.
void RelightRecords(const PreviewScene& scene, const EnvironmentLight& light, double albedo,
                    std::size_t first, std::size_t last, float* radiance);

// Draws pictures, keeping its working memory from one picture to the next (a turntable, or a
// dialog redrawing as the user turns the light). One Renderer serves one thread at a time;
// any number may run side by side, on one PreviewScene too, which they only read.
class Renderer {
 public:
  Image Render(const PreviewScene& scene, const EnvironmentLight& light,
               const RenderSettings& settings);

 private:
  struct ScreenVertex {
    float x, y;     // pixel coordinates, pixel centres at whole numbers + 0.5
    float invW;     // 1 / distance along the view; 0 marks a vertex behind the camera
    float r, g, b;  // radiance times invW, for perspective-correct interpolation; for a
                    // triangle with a texture, the weights of corners 1 and 2 (and 0) times invW
  };
  std::vector<ScreenVertex> vertices_;
  // bins_[chunk * bandCount + band]: the triangles of a chunk of the scene that touch a band.
  std::vector<std::vector<std::uint32_t>> bins_;
  std::vector<float> depth_;  // invW of the nearest surface so far; 0 where there is none
  std::vector<float> color_;  // its radiance, three floats per pixel (weights with a texture)
  std::vector<std::int32_t> tags_;  // the nearest surface's triangle with a texture, else -1
  std::vector<std::vector<float>> texelRadiance_;  // per texture, three floats a texel
};

// One picture with a Renderer of its own.
Image RenderPreview(const PreviewScene& scene, const EnvironmentLight& light,
                    const RenderSettings& settings);

}  // namespace vellordin
