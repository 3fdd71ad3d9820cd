#pragma once

// The coefficient files the dialog's Format box offers: the box is filled from this table and a
// run's options read back from it, by the same index.
#include <QtGlobal>

#include "output/coefficient_formats.h"

namespace vellordin {

// The coefficient files the Format box offers, the default first.
struct FormatChoice {
  const char* label;
  CoefficientFormat format;
  bool float32;
};
inline constexpr FormatChoice kFormatChoices[] = {
    {QT_TRANSLATE_NOOP("vellordin::CVellordinDlg", ".shc doubles"), CoefficientFormat::kShc, false},
    {QT_TRANSLATE_NOOP("vellordin::CVellordinDlg", ".shc floats"), CoefficientFormat::kShc, true},
    {QT_TRANSLATE_NOOP("vellordin::CVellordinDlg", ".npy doubles"), CoefficientFormat::kNpy, false},
    {QT_TRANSLATE_NOOP("vellordin::CVellordinDlg", ".npy floats"), CoefficientFormat::kNpy, true},
};

}  // namespace vellordin
