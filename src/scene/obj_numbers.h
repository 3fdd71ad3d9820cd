#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

namespace vellordin {

// The OBJ reader's number scanners. They imitate the scanf conversions "%lf" and "%u" (white
// space skipped first, an optional sign, the number, nothing after it consumed) but never
// consult the process locale: a German desktop still reads "1.5" as 1.5. Inline, since they
// run for every number of files that reach hundreds of megabytes.
namespace obj {

inline bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline const char* SkipSpace(const char* p, const char* end) {
  while (p != end && IsSpace(*p)) ++p;
  return p;
}

// A number that std::from_chars finds too large or too small for a double: strtod's answer
// (±HUGE_VAL, or the value rounded towards 0) under the C locale.
double OutOfRangeReal(const char* begin, const char* end);

// Exact powers of ten: every one of them is a double without rounding.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common short decimal ("-0.125", "12.5") without a library call. When the digits form an
// integer of at most 53 bits and at most 22 of them follow the point, the value is that
// integer divided by an exact power of ten: one correctly rounded division, so the result is
// the correctly rounded decimal, the same double that std::from_chars gives. Anything else
// (exponents, long mantissas, inf, nan) returns false and goes to std::from_chars.
inline bool ScanShortDecimal(const char*& p, const char* end, double& value) {
  const char* q = p;
  const bool negative = q != end && *q == '-';
  if (negative) ++q;
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fractionDigits = 0;
  for (; q != end && IsDigit(*q); ++q, ++digits) {
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q - '0');
  }
  if (q != end && *q == '.') {
    ++q;
    for (; q != end && IsDigit(*q); ++q, ++digits, ++fractionDigits) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q - '0');
    }
  }
  if (digits == 0 || digits > 19 || fractionDigits > 22) return false;
  if (q != end && (*q == 'e' || *q == 'E')) return false;
  if (mantissa > (std::uint64_t{1} << 53)) return false;
  const double magnitude = static_cast<double>(mantissa) / kExactPowersOfTen[fractionDigits];
  value = negative ? -magnitude : magnitude;
  p = q;
  return true;
}

// "%lf". Returns false when no number starts at p (after white space).
inline bool ScanReal(const char*& p, const char* end, double& value) {
  const char* q = SkipSpace(p, end);
  if (ScanShortDecimal(q, end, value)) {
    p = q;
    return true;
  }
  if (q != end && *q == '+') {
    ++q;
    if (q != end && *q == '-') return false;  // from_chars would take "+-1"; scanf does not
  }
  const std::from_chars_result r = std::from_chars(q, end, value);
  if (r.ec == std::errc::invalid_argument) return false;
  if (r.ec == std::errc::result_out_of_range) value = OutOfRangeReal(q, r.ptr);
  p = r.ptr;
  return true;
}

// Scans up to `wanted` reals into values; returns how many were read before the first miss.
inline int ScanReals(const char* p, const char* end, double* values, int wanted) {
  int count = 0;
  while (count < wanted && ScanReal(p, end, values[count])) ++count;
  return count;
}

// The everyday "%u": white space, then at most 19 digits (no sign). Returns false, consuming
// nothing, for anything else; ScanFaceNumber then takes the careful road.
inline bool ScanPlainUnsigned(const char*& p, const char* end, std::uint64_t& value) {
  const char* q = SkipSpace(p, end);
  if (q == end || !IsDigit(*q)) return false;
  const char* first = q;
  std::uint64_t result = 0;
  for (; q != end && IsDigit(*q); ++q) result = result * 10 + static_cast<std::uint64_t>(*q - '0');
  if (q - first > 19) return false;
  value = result;
  p = q;
  return true;
}

// "%u" with its outcome kept apart, since a face number must be checked, not wrapped.
struct FaceNumber {
  enum Status : unsigned char { kMissing, kPositive, kNegative } status = kMissing;
  std::uint64_t value = 0;  // saturates just above the 32-bit range
  std::string_view digits;  // as written, for messages
};

inline FaceNumber ScanFaceNumber(const char*& p, const char* end) {
  FaceNumber number;
  const char* q = SkipSpace(p, end);
  bool negative = false;
  if (q != end && (*q == '+' || *q == '-')) {
    negative = *q == '-';
    ++q;
  }
  if (q == end || !IsDigit(*q)) return number;
  const char* digitsBegin = q;
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 32;
  std::uint64_t value = 0;
  for (; q != end && IsDigit(*q); ++q) {
    value = value * 10 + static_cast<std::uint64_t>(*q - '0');
    if (value > kSaturated) value = kSaturated;
  }
  number.status = negative ? FaceNumber::kNegative : FaceNumber::kPositive;
  number.value = value;
  number.digits = std::string_view(digitsBegin, static_cast<std::size_t>(q - digitsBegin));
  p = q;
  return number;
}

}  // namespace obj
}  // namespace vellordin
