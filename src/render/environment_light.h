#pragma once

// Environment lights: the radiance arriving from every direction, as spherical-harmonic
// coefficients per colour channel in the basis and axes of the coefficient files (bands 0-3,
// ShIndex order, z up). A vertex's outgoing radiance is then (albedo / pi) times the dot
// product of its transfer with the light, channel by channel.
//
// Lights come from analytic models (a uniform sky, a sky over a ground, a sun with its sky),
// from published probes given by their nine lowest-order coefficients, or from an
// equirectangular image (light_image.h). Presets are chosen by name; see LightPresets().
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scene/sh_eval.h"
#include "scene/up_axis.h"
#include "scene/vec3.h"

namespace vellordin {

// Red, green, blue, linear.
using Rgb = std::array<double, 3>;

struct EnvironmentLight {
  std::array<ShVector, 3> channels{};  // red, green, blue
};

// The radiance the (band-limited) light sends from direction, which must have unit length.
// Ringing can make it negative where the original light had sharp features.
Rgb EvaluateLight(const EnvironmentLight& light, const Vec3& direction);

// The unit direction at an azimuth (from +x towards +y) and an elevation above the horizon.
Vec3 DirectionFromDegrees(double azimuthDegrees, double elevationDegrees);

// The light turned by angleRadians about axis (any non-zero vector; right-hand rule): what
// came from direction d now comes from R d. Exact up to rounding for bands 0-3, and a turn by
// a whole number of revolutions gives the coefficients back within a few units of rounding.
EnvironmentLight RotateLight(const EnvironmentLight& light, const Vec3& axis, double angleRadians);

// Radiance `radiance` from every direction: coefficient (0,0) = 2 sqrt(pi) radiance.
EnvironmentLight UniformLight(const Rgb& radiance = {1.0, 1.0, 1.0});

// Radiance `sky` from every direction above the horizon (z > 0) and `ground` from below,
// projected exactly onto bands 0-3 (only the m = 0 coefficients of bands 0, 1 and 3 are
// non-zero).
EnvironmentLight SkyOverGround(const Rgb& sky, const Rgb& ground);

// The weight of band l (0 to 3) in a Hann window over four bands: 1, 0.854, 0.5, 0.146.
// Cutting a sharp light off after band 3 makes it ring (lobes of negative radiance); weighting
// the bands by the window trades the ringing for blur.
double BandWindow(int band);

// The light with every band weighted by BandWindow.
EnvironmentLight WindowedLight(const EnvironmentLight& light);

// Adds a distant sun giving `irradiance` on a surface facing it, from the unit direction
// `toSun`. A point light has every band at full strength, so the sun's coefficients are
// weighted by BandWindow and it stays a soft positive lobe.
void AddSun(EnvironmentLight& light, const Vec3& toSun, const Rgb& irradiance);

// A light probe as published: the nine coefficients of bands 0-2, (R, G, B) each, in the
// order L00, L1-1, L10, L11, L2-2, L2-1, L20, L21, L22, in the publication's basis (no
// Condon-Shortley phase) and frame (y up).
struct PublishedProbe {
  std::string_view name;   // the preset name, e.g. "grace-cathedral"
  std::string_view title;  // e.g. "Grace Cathedral, San Francisco"
  std::array<Rgb, 9> coefficients;
};

std::span<const PublishedProbe> PublishedProbes();

// The probe's light in this project's basis and axes, at its published scale: the signs of
// the m = +-1 coefficients flip (Condon-Shortley phase), and the probe's up axis (+y) becomes
// +z, its +x stays +x and its +z (towards the viewer of the probe image) becomes -y. Band 3 is 0.
EnvironmentLight ConvertPublishedProbe(const PublishedProbe& probe);

// The irradiance an open surface facing `normal` receives: the light convolved with the
// clamped cosine (Ramamoorthi and Hanrahan's factors pi, 2 pi / 3, pi / 4 and 0 for bands 0-3).
Rgb Irradiance(const EnvironmentLight& light, const Vec3& normal);

// The light scaled so that an open surface facing up receives irradiance of luminance pi
// (Rec. 709 weights), as under the uniform preset: a floor then looks as bright under any
// preset. Published probes and pictures come at arbitrary scales. A light that gives such a
// surface nothing is scaled by its mean radiance instead, and a dark one is left as it is.
EnvironmentLight NormalizedLight(const EnvironmentLight& light);

struct LightPreset {
  std::string_view name;
  std::string description;  // one line, with the source of the numbers
};

// Every preset, in the order the help lists them.
std::vector<LightPreset> LightPresets();

// The preset of that name, or nothing when there is none.
std::optional<EnvironmentLight> LightPresetNamed(std::string_view name);

// A light given in z-up axes (presets, .hdr images) in the axes of a scene whose up axis is
// `up`: what came from direction d now comes from FromZUp(up, d). The light itself for z up.
EnvironmentLight LightForUp(const EnvironmentLight& light, UpAxis up);

}  // namespace vellordin
