/*
 * Slow path for out-of-range reals: 1e999 becomes HUGE_VAL, whatever the process locale.
 */
#include "scene/obj_numbers.h"

#include <locale.h>
#include <stdlib.h>

#include <string>

namespace vellordin::obj {

double OutOfRangeReal(const char* begin, const char* end) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strtod_l needs a terminating null, which the range need not have.
  const std::string token(begin, end);
  return strtod_l(token.c_str(), nullptr, cLocale);
}

}  // namespace vellordin::obj
