#include "dialog_units.h"

#include <QFontMetrics>

namespace vellordin {

DialogUnits::DialogUnits(const QFont& font) {
  QFontMetrics metrics(font);
  // The average over the 52 Latin letters, rounded, as the Windows dialog manager measures
  // it; a font's own "average width" field is unreliable across font formats.
  const int letters =
      metrics.horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
  baseWidth_ = (letters / 26 + 1) / 2;
  if (baseWidth_ < 1) baseWidth_ = 1;
  baseHeight_ = metrics.height();
  if (baseHeight_ < 1) baseHeight_ = 1;
}

int DialogUnits::X(int units) const { return (units * baseWidth_ + 2) / 4; }

int DialogUnits::Y(int units) const { return (units * baseHeight_ + 4) / 8; }

QRect DialogUnits::Rect(int x, int y, int width, int height) const {
  const int left = X(x);
  const int top = Y(y);
  return QRect(left, top, X(x + width) - left, Y(y + height) - top);
}

}  // namespace vellordin
