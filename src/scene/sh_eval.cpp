#include "scene/sh_eval.h"

namespace vellordin {
namespace {

// Normalisation constants, sqrt((2l+1)/(4 pi) (l-|m|)!/(l+|m|)!) times the factors of the
// polynomials, with the Condon-Shortley sign (-1)^m folded in.
constexpr double kY00 = 0.28209479177387814;    // 1 / (2 sqrt(pi))
constexpr double kY1 = 0.48860251190291992;     // sqrt(3 / (4 pi))
constexpr double kY2xy = 1.0925484305920792;    // sqrt(15 / (4 pi))
constexpr double kY20 = 0.31539156525252005;    // sqrt(5 / (16 pi))
constexpr double kY22 = 0.54627421529603959;    // sqrt(15 / (16 pi))
constexpr double kY33 = 0.59004358992664352;    // sqrt(35 / (32 pi))
constexpr double kY32xyz = 2.8906114426405538;  // sqrt(105 / (4 pi))
constexpr double kY31 = 0.45704579946446572;    // sqrt(21 / (32 pi))
constexpr double kY30 = 0.37317633259011546;    // sqrt(7 / (16 pi))
constexpr double kY32 = 1.4453057213202769;     // sqrt(105 / (16 pi))

template <typename T>
void Evaluate(T x, T y, T z, T* v) {
  const T xx = x * x;
  const T yy = y * y;
  const T zz = z * z;
  v[0] = T(kY00);
  v[1] = T(-kY1) * y;
  v[2] = T(kY1) * z;
  v[3] = T(-kY1) * x;
  v[4] = T(kY2xy) * (x * y);
  v[5] = T(-kY2xy) * (y * z);
  v[6] = T(kY20) * (T(3) * zz - T(1));
  v[7] = T(-kY2xy) * (x * z);
  v[8] = T(kY22) * (xx - yy);
  v[9] = T(-kY33) * (y * (T(3) * xx - yy));
  v[10] = T(kY32xyz) * (x * y * z);
  v[11] = T(-kY31) * (y * (T(5) * zz - T(1)));
  v[12] = T(kY30) * (z * (T(5) * zz - T(3)));
  v[13] = T(-kY31) * (x * (T(5) * zz - T(1)));
  v[14] = T(kY32) * (z * (xx - yy));
  v[15] = T(-kY33) * (x * (xx - T(3) * yy));
}

}  // namespace

ShVector EvaluateSh(const Vec3& direction) {
  ShVector values{};
  Evaluate(direction.x, direction.y, direction.z, values.data());
  return values;
}

void EvaluateSh(float x, float y, float z, float* values) { Evaluate(x, y, z, values); }

}  // namespace vellordin
