#include "render/environment_light.h"

#include <cassert>
#include <cmath>
#include <numbers>

#include "scene/sh_transform.h"

namespace vellordin {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kSqrtPi = 1.7724538509055160;

// Rodrigues' formula: the rotation by angle about the unit vector k.
Matrix3 RotationMatrix(const Vec3& k, double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double t = 1.0 - c;
  return {{{c + t * k.x * k.x, t * k.x * k.y - s * k.z, t * k.x * k.z + s * k.y},
           {t * k.y * k.x + s * k.z, c + t * k.y * k.y, t * k.y * k.z - s * k.x},
           {t * k.z * k.x - s * k.y, t * k.z * k.y + s * k.x, c + t * k.z * k.z}}};
}

int BandOf(int k) {
  int l = 0;
  while ((l + 1) * (l + 1) <= k) ++l;
  return l;
}

// The light whose radiance from d is light's radiance from sourceOf * d.
EnvironmentLight TransformLight(const EnvironmentLight& light, const Matrix3& sourceOf) {
  const ShTransform transform = ShTransformFor(sourceOf);
  EnvironmentLight result;
  for (int c = 0; c < 3; ++c) result.channels[c] = Transformed(transform, light.channels[c]);
  return result;
}

// Ramamoorthi and Hanrahan, "An Efficient Representation for Irradiance Environment Maps"
// (SIGGRAPH 2001), table of the nine lowest-order coefficients of Paul Debevec's light
// probes, as reprinted with seven digits in the OpenGL Shading Language book (Rost); Grace
// Cathedral has five.
constexpr PublishedProbe kProbes[] = {
    {"grace-cathedral",
     "Grace Cathedral, San Francisco",
     {{{0.78908, 0.43710, 0.54161},
       {0.39499, 0.34989, 0.60488},
       {-0.33974, -0.18236, -0.26940},
       {-0.29213, -0.05562, 0.00944},
       {-0.11141, -0.05090, -0.12231},
       {-0.26240, -0.22401, -0.47479},
       {-0.15570, -0.09471, -0.14733},
       {0.56014, 0.21444, 0.13915},
       {0.21205, -0.05432, -0.30374}}}},
    {"eucalyptus-grove",
     "Eucalyptus Grove, UC Berkeley",
     {{{0.3783264, 0.4260425, 0.4504587},
       {0.2887813, 0.3586803, 0.4147053},
       {0.0379030, 0.0295216, 0.0098567},
       {-0.1033028, -0.1031690, -0.0884924},
       {-0.0621750, -0.0554432, -0.0396779},
       {0.0077820, -0.0148312, -0.0471301},
       {-0.0935561, -0.1254260, -0.1525629},
       {-0.0572703, -0.0502192, -0.0363410},
       {0.0203348, -0.0044201, -0.0452180}}}},
    {"st-peters",
     "St. Peter's Basilica, Rome",
     {{{0.3623915, 0.2624130, 0.2326261},
       {0.1759130, 0.1436267, 0.1260569},
       {-0.0247311, -0.0101253, -0.0010745},
       {0.0346500, 0.0223184, 0.0101350},
       {0.0198140, 0.0144073, 0.0043987},
       {-0.0469596, -0.0254485, -0.0117786},
       {-0.0898667, -0.0760911, -0.0740964},
       {0.0050194, 0.0038841, 0.0001374},
       {-0.0818750, -0.0321501, 0.0033399}}}},
    {"campus-sunset",
     "Campus Sunset, UC Berkeley",
     {{{0.7870665, 0.9379944, 0.9799986},
       {0.4376419, 0.5579443, 0.7024107},
       {-0.1020717, -0.1824865, -0.2749662},
       {0.4543814, 0.3750162, 0.1968642},
       {0.1841687, 0.1396696, 0.0491580},
       {-0.1417495, -0.2186370, -0.3132702},
       {-0.3890121, -0.4033574, -0.3639718},
       {0.0872238, 0.0744587, 0.0353051},
       {0.6662600, 0.6706794, 0.5246173}}}},
};

// The analytic presets. Sky and ground colours are a clear daylight sky over a warm grey
// ground; the sun's light is a little warmer than white and its sky a deeper blue.
constexpr Rgb kSky = {0.8, 0.95, 1.2};
constexpr Rgb kGround = {0.32, 0.28, 0.24};
constexpr Rgb kSunSky = {0.28, 0.38, 0.6};
constexpr Rgb kSunGround = {0.12, 0.1, 0.08};
constexpr Rgb kSunIrradiance = {3.6, 3.3, 2.9};
constexpr double kSunAzimuthDegrees = 320.0;
constexpr double kSunElevationDegrees = 50.0;

EnvironmentLight SunPreset() {
  EnvironmentLight light = SkyOverGround(kSunSky, kSunGround);
  AddSun(light, DirectionFromDegrees(kSunAzimuthDegrees, kSunElevationDegrees), kSunIrradiance);
  return light;
}

}  // namespace

Rgb EvaluateLight(const EnvironmentLight& light, const Vec3& direction) {
  const ShVector basis = EvaluateSh(direction);
  Rgb radiance{};
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < kCoefficientCount; ++k) radiance[c] += light.channels[c][k] * basis[k];
  }
  return radiance;
}

Vec3 DirectionFromDegrees(double azimuthDegrees, double elevationDegrees) {
  const double azimuth = azimuthDegrees * (kPi / 180.0);
  const double elevation = elevationDegrees * (kPi / 180.0);
  return {std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
          std::sin(elevation)};
}

EnvironmentLight RotateLight(const EnvironmentLight& light, const Vec3& axis, double angleRadians) {
  const double length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  assert(length > 0.0);
  const Vec3 unit{axis.x / length, axis.y / length, axis.z / length};
  // What arrives from d after the turn left from R^-1 d before it.
  return TransformLight(light, RotationMatrix(unit, -angleRadians));
}

EnvironmentLight UniformLight(const Rgb& radiance) {
  EnvironmentLight light;
  for (int c = 0; c < 3; ++c) light.channels[c][0] = 2.0 * kSqrtPi * radiance[c];
  return light;
}

EnvironmentLight SkyOverGround(const Rgb& sky, const Rgb& ground) {
  // Y(l, 0) integrates over the upper hemisphere to sqrt(pi) for l = 0, sqrt(3 pi) / 2 for
  // l = 1, 0 for l = 2 and -sqrt(7 pi) / 8 for l = 3; over the lower one to the same with the
  // sign of odd bands reversed. Every m != 0 integrates to 0 over either.
  EnvironmentLight light;
  for (int c = 0; c < 3; ++c) {
    const double sum = sky[c] + ground[c];
    const double difference = sky[c] - ground[c];
    light.channels[c][ShIndex(0, 0)] = kSqrtPi * sum;
    light.channels[c][ShIndex(1, 0)] = std::sqrt(3.0 * kPi) / 2.0 * difference;
    light.channels[c][ShIndex(3, 0)] = -std::sqrt(7.0 * kPi) / 8.0 * difference;
  }
  return light;
}

double BandWindow(int band) { return 0.5 * (1.0 + std::cos(kPi * band / kBandCount)); }

EnvironmentLight WindowedLight(const EnvironmentLight& light) {
  EnvironmentLight windowed = light;
  for (ShVector& channel : windowed.channels) {
    for (int k = 0; k < kCoefficientCount; ++k) channel[k] *= BandWindow(BandOf(k));
  }
  return windowed;
}

void AddSun(EnvironmentLight& light, const Vec3& toSun, const Rgb& irradiance) {
  const ShVector basis = EvaluateSh(toSun);
  for (int k = 0; k < kCoefficientCount; ++k) {
    const double window = BandWindow(BandOf(k));
    for (int c = 0; c < 3; ++c) light.channels[c][k] += irradiance[c] * window * basis[k];
  }
}

std::span<const PublishedProbe> PublishedProbes() { return kProbes; }

EnvironmentLight ConvertPublishedProbe(const PublishedProbe& probe) {
  EnvironmentLight published;
  for (int k = 0; k < 9; ++k) {
    // The publication's basis lacks the Condon-Shortley phase (-1)^m: odd m change sign.
    const bool oddM =
        k == ShIndex(1, -1) || k == ShIndex(1, 1) || k == ShIndex(2, -1) || k == ShIndex(2, 1);
    for (int c = 0; c < 3; ++c)
      published.channels[c][k] = (oddM ? -1.0 : 1.0) * probe.coefficients[k][c];
  }
  // Our direction (X, Y, Z) is the probe's (x, y, z) = (X, Z, -Y): its up axis y is our z.
  const Matrix3 probeFrameOf = {{{1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {0.0, -1.0, 0.0}}};
  return TransformLight(published, probeFrameOf);
}

Rgb Irradiance(const EnvironmentLight& light, const Vec3& normal) {
  constexpr double kCosineLobe[kBandCount] = {kPi, 2.0 * kPi / 3.0, kPi / 4.0, 0.0};
  const ShVector basis = EvaluateSh(normal);
  Rgb irradiance{};
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < kCoefficientCount; ++k) {
      irradiance[c] += kCosineLobe[BandOf(k)] * light.channels[c][k] * basis[k];
    }
  }
  return irradiance;
}

EnvironmentLight NormalizedLight(const EnvironmentLight& light) {
  auto luminance = [](const Rgb& rgb) {
    return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
  };
  double scale = kPi / luminance(Irradiance(light, {0.0, 0.0, 1.0}));
  if (!(scale > 0.0 && std::isfinite(scale))) {
    const Rgb mean = {light.channels[0][0], light.channels[1][0], light.channels[2][0]};
    scale = 2.0 * kSqrtPi / luminance(mean);
  }
  EnvironmentLight scaled = light;
  if (!(scale > 0.0 && std::isfinite(scale))) return scaled;
  for (ShVector& channel : scaled.channels) {
    for (double& value : channel) value *= scale;
  }
  return scaled;
}

std::vector<LightPreset> LightPresets() {
  std::vector<LightPreset> presets = {
      {"uniform", "white sky of radiance 1 in every direction"},
      {"sky", "clear blue sky above the horizon over a warm grey ground"},
      {"sun", "sun 50 degrees high at azimuth 320 degrees, with a blue sky over a dark ground"},
  };
  for (const PublishedProbe& probe : kProbes) {
    presets.push_back({probe.name, std::string(probe.title) +
                                       " (Debevec's probe; Ramamoorthi and Hanrahan 2001)"});
  }
  return presets;
}

std::optional<EnvironmentLight> LightPresetNamed(std::string_view name) {
  if (name == "uniform") return UniformLight();
  if (name == "sky") return SkyOverGround(kSky, kGround);
  if (name == "sun") return SunPreset();
  for (const PublishedProbe& probe : kProbes) {
    if (probe.name == name) return NormalizedLight(ConvertPublishedProbe(probe));
  }
  return std::nullopt;
}

EnvironmentLight LightForUp(const EnvironmentLight& light, UpAxis up) {
  if (up == UpAxis::kZ) return light;
  // What arrives from d in the scene left from FromZUp^-1 d in the z-up light:
  // FromZUp(x, y, z) = (x, z, -y), so its inverse is (x, y, z) -> (x, -z, y).
  const Matrix3 zUpOf = {{{1.0, 0.0, 0.0}, {0.0, 0.0, -1.0}, {0.0, 1.0, 0.0}}};
  return TransformLight(light, zUpOf);
}

}  // namespace vellordin
