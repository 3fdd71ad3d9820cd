// The dialog's number boxes: what each takes, how its text is read (whatever the user's locale)
// and shown, and the refusal of a value it does not take, told once the focus has settled.
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <charconv>
#include <optional>

#include "engine/projection_options.h"
#include "engine/sample_set.h"
#include "engine/sh_basis.h"
#include "vellordin_dlg.h"

namespace vellordin {
namespace {

bool IsBandCount(double bands) { return bands >= 1 && bands <= kBandCount; }
bool IsGridSampleCount(double samples) { return IsSampleCount(static_cast<int>(samples)); }
bool IsBounceCount(double bounces) { return bounces >= 0 && bounces <= kMaxBounces; }
bool IsAlbedo(double albedo) { return albedo >= 0.0 && albedo <= 1.0; }

// A number and nothing else but surrounding spaces: a whole one (4, 2500), or for a decimal
// box any decimal one (0.5, .5, 1e-3). Read with from_chars, so that the user's locale plays
// no part: a decimal comma is refused, and the refusal shows the point.
std::optional<double> ParseNumber(const QString& text, bool wholeNumber) {
  const QByteArray chars = text.trimmed().toLatin1();
  const char* begin = chars.constData();
  const char* end = begin + chars.size();
  double value = 0.0;
  std::from_chars_result result{};
  if (wholeNumber) {
    int whole = 0;
    result = std::from_chars(begin, end, whole);
    value = whole;
  } else {
    result = std::from_chars(begin, end, value, std::chars_format::general);
  }
  if (chars.isEmpty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

// A colour box's text: one decimal number (a grey) or three separated by commas, as the
// baker's --albedo A or R,G,B; spaces around each number are allowed.
std::optional<Rgb> ParseColour(const QString& text, bool (*allowed)(double)) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != 1 && parts.size() != 3) return std::nullopt;
  Rgb rgb{};
  for (qsizetype c = 0; c < 3; ++c) {
    const std::optional<double> value = ParseNumber(parts[parts.size() == 1 ? 0 : c], false);
    if (!value || !allowed(*value)) return std::nullopt;
    rgb[static_cast<std::size_t>(c)] = *value;
  }
  return rgb;
}

// What a box shows for its value: " 04" reads 4 and shows as 4, "0.50" as 0.5.
QString NumberText(double value, bool wholeNumber) {
  if (wholeNumber) return QString::number(static_cast<int>(value));
  if (value == 0.0) value = 0.0;  // "-0" shows as 0
  // Fixed notation with the fewest digits that read back as the same double: 1e-1 shows as 0.1,
  // never as 0.1000000000000000055. A value from 0 to 1 takes at most 326 characters.
  char digits[400];
  const auto [end, error] =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
  if (error != std::errc()) return QString::number(value, 'g', 17);
  return QString::fromLatin1(digits, static_cast<qsizetype>(end - digits));
}

// A colour box's text: a grey as its one number, as a grey --albedo R,G,B is taken.
QString ColourText(const Rgb& rgb) {
  if (rgb[0] == rgb[1] && rgb[1] == rgb[2]) return NumberText(rgb[0], false);
  return NumberText(rgb[0], false) + QLatin1Char(',') + NumberText(rgb[1], false) +
         QLatin1Char(',') + NumberText(rgb[2], false);
}

}  // namespace

void CVellordinDlg::SetUpSettingBoxes() {
  bands_ = {m_editBands, kBandCount, true, IsBandCount,
            tr("Bands must be a whole number from 1 to %1.").arg(kBandCount)};
  samples_ = {m_editSamples, kSampleCount, true, IsGridSampleCount,
              tr("Samples must be k x k for a whole k from %1 to %2: %3, %4, %5, ..., %6.")
                  .arg(kMinSampleGrid)
                  .arg(kMaxSampleGrid)
                  .arg(kMinSampleGrid * kMinSampleGrid)
                  .arg((kMinSampleGrid + 1) * (kMinSampleGrid + 1))
                  .arg((kMinSampleGrid + 2) * (kMinSampleGrid + 2))
                  .arg(kMaxSampleGrid * kMaxSampleGrid)};
  bounces_ = {m_editBounces, 0, true, IsBounceCount,
              tr("Bounces must be a whole number from 0 to %1.").arg(kMaxBounces)};
  albedo_ = {m_editAlbedo,
             0.5,
             false,
             IsAlbedo,
             tr("Albedo must be a decimal number from 0 to 1, such as 0.5, or three of them as "
                "R,G,B, such as 0.9,0.5,0.1."),
             true,
             {0.5, 0.5, 0.5}};
  for (SettingBox* box : SettingBoxes()) {
    box->edit->installEventFilter(this);
    connect(box->edit, &QLineEdit::returnPressed, this, [this, box] { CommitSetting(*box); });
  }
}

bool CVellordinDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    // Switching to another window or opening the box's own menu decides nothing about the
    // value; it is checked when the focus moves on within the dialog, or at Compute.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      for (SettingBox* box : SettingBoxes()) {
        if (watched == box->edit) CommitSetting(*box);
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

bool CVellordinDlg::CommitSetting(SettingBox& box) {
  if (box.colour) {
    if (const std::optional<Rgb> rgb = ParseColour(box.edit->text(), box.allowed)) {
      box.rgb = *rgb;
      box.value = (*rgb)[0];
      const QString plain = ColourText(*rgb);
      if (box.edit->text() != plain) box.edit->setText(plain);
      return true;
    }
    box.edit->setText(ColourText(box.rgb));
    QueueWarning(box.refusal);
    return false;
  }
  const std::optional<double> value = ParseNumber(box.edit->text(), box.wholeNumber);
  if (value && box.allowed(*value)) {
    box.value = *value;
    const QString plain = NumberText(*value, box.wholeNumber);
    if (box.edit->text() != plain) box.edit->setText(plain);
    return true;
  }
  // Restored before the message is shown, so that whatever happens to the focus meanwhile
  // finds a good value in the box.
  box.edit->setText(NumberText(box.value, box.wholeNumber));
  QueueWarning(box.refusal);
  return false;
}

void CVellordinDlg::QueueWarning(const QString& text) {
  if (queuedWarnings_.contains(text)) return;
  queuedWarnings_.append(text);
  if (queuedWarnings_.size() == 1) {
    QMetaObject::invokeMethod(this, &CVellordinDlg::ShowQueuedWarnings, Qt::QueuedConnection);
  }
}

void CVellordinDlg::ShowQueuedWarnings() {
  const QString text = queuedWarnings_.join(QStringLiteral("\n\n"));
  queuedWarnings_.clear();
  // A window closed or closing has no one to tell.
  if (text.isEmpty() || !isVisible() || closing_.load()) return;
  if (warningBox_) {
    warningBox_(this, windowTitle(), text);
  } else {
    QMessageBox::warning(this, windowTitle(), text);
  }
}

}  // namespace vellordin
