#include "vellordin_dlg.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFocusEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>
#include <charconv>
#include <exception>
#include <iterator>
#include <optional>

#include "about_dlg.h"
#include "dialog_units.h"
#include "engine/sample_set.h"
#include "engine/sh_basis.h"
#include "output/coefficient_formats.h"
#include "shell_state.h"

namespace vellordin {
namespace {

// The template lays controls out for a narrow dialog font; a wider font must not clip a
// label or a check box's text, so those may grow to their natural width.
void Place(QWidget* widget, const DialogUnits& units, int x, int y, int width, int height,
           bool growToText = false) {
  QRect rect = units.Rect(x, y, width, height);
  if (growToText && widget->sizeHint().width() > rect.width()) {
    rect.setWidth(widget->sizeHint().width());
  }
  widget->setGeometry(rect);
}

QPushButton* MakeButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  // The dialog has no default button: Enter never starts or cancels anything by accident.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

QLabel* MakeLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// The task's texts end in CR LF (log) or LF (ETA); the widgets keep lines apart themselves.
QString FromTaskText(const std::string& text) {
  QString converted = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
  converted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  converted.remove(QLatin1Char('\r'));
  return converted;
}

// The coefficient files the Format box offers, the default first.
struct FormatChoice {
  const char* label;
  CoefficientFormat format;
  bool float32;
};
constexpr FormatChoice kFormatChoices[] = {
    {QT_TRANSLATE_NOOP("vellordin::CVellordinDlg", ".shc doubles"), CoefficientFormat::kShc, false},
    {QT_TRANSLATE_NOOP("vellordin::CVellordinDlg", ".shc floats"), CoefficientFormat::kShc, true},
    {QT_TRANSLATE_NOOP("vellordin::CVellordinDlg", ".npy doubles"), CoefficientFormat::kNpy, false},
    {QT_TRANSLATE_NOOP("vellordin::CVellordinDlg", ".npy floats"), CoefficientFormat::kNpy, true},
};

bool IsBandCount(int bands) { return bands >= 1 && bands <= kBandCount; }

// A whole decimal number and nothing else but surrounding spaces; from_chars, so that the
// user's locale plays no part.
std::optional<int> ParseWholeNumber(const QString& text) {
  const QByteArray digits = text.trimmed().toLatin1();
  int value = 0;
  const char* end = digits.constData() + digits.size();
  const auto [stop, error] = std::from_chars(digits.constData(), end, value);
  if (digits.isEmpty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

CVellordinDlg::CVellordinDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Vellordin"));
  setWindowIcon(QIcon(QStringLiteral(":/vellordin.png")));
  // A fixed-size window with a close box and no minimise or maximise box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  CreateControls();
  g_mainDialog = this;
}

CVellordinDlg::~CVellordinDlg() {
  StopComputation();
  // The boxes outlive this part of the object and may still lose the focus as they go.
  bands_.edit->removeEventFilter(this);
  samples_.edit->removeEventFilter(this);
  if (g_mainDialog == this) g_mainDialog = nullptr;
}

void CVellordinDlg::CreateControls() {
  const DialogUnits units(font());

  // Created in tab order: Compute PRT first, so it takes the focus at start.
  m_buttonCompute = MakeButton(tr("Compute PRT"), this);
  m_buttonCompute->setObjectName(QStringLiteral("IDC_COMPUTE"));
  Place(m_buttonCompute, units, 260, 78, 50, 14);

  m_buttonBrowse = MakeButton(tr("Browse"), this);
  m_buttonBrowse->setObjectName(QStringLiteral("IDC_BROWSE"));
  Place(m_buttonBrowse, units, 251, 16, 40, 11);

  m_editScenePath = new QLineEdit(this);
  m_editScenePath->setObjectName(QStringLiteral("IDC_SCENE_PATH"));
  Place(m_editScenePath, units, 52, 15, 195, 14);

  Place(MakeLabel(tr("Scene file:"), this), units, 11, 17, 34, 8, true);

  m_editLog = new QPlainTextEdit(this);
  m_editLog->setObjectName(QStringLiteral("IDC_LOG"));
  m_editLog->setReadOnly(true);
  m_editLog->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  m_editLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_editLog->setUndoRedoEnabled(false);
  m_editLog->setTabChangesFocus(true);
  m_editLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Place(m_editLog, units, 7, 107, 303, 88);

  m_progress = new QProgressBar(this);
  m_progress->setObjectName(QStringLiteral("IDC_PROGRESS"));
  m_progress->setRange(0, 100);
  m_progress->setValue(0);
  m_progress->setTextVisible(false);
  Place(m_progress, units, 7, 93, 303, 14);

  m_checkFastMode = new QCheckBox(tr("Fast mode:"), this);
  m_checkFastMode->setObjectName(QStringLiteral("IDC_FAST_MODE"));
  m_checkFastMode->setLayoutDirection(Qt::RightToLeft);  // text left of the box
  m_checkFastMode->setChecked(true);
  Place(m_checkFastMode, units, 9, 73, 52, 10, true);

  m_editBands = new QLineEdit(QString::number(kBandCount), this);
  m_editBands->setObjectName(QStringLiteral("IDC_BANDS"));
  Place(m_editBands, units, 52, 39, 40, 14);

  m_editSamples = new QLineEdit(QString::number(kSampleCount), this);
  m_editSamples->setObjectName(QStringLiteral("IDC_SAMPLES"));
  Place(m_editSamples, units, 52, 54, 40, 14);

  Place(MakeLabel(tr("Bands:"), this), units, 11, 42, 23, 8, true);
  Place(MakeLabel(tr("Samples:"), this), units, 11, 57, 30, 8, true);

  // Beside Bands, in the free space right of the two number boxes: what is written is chosen
  // together with how many bands.
  m_comboFormat = new QComboBox(this);
  m_comboFormat->setObjectName(QStringLiteral("IDC_FORMAT"));
  for (const FormatChoice& choice : kFormatChoices) m_comboFormat->addItem(tr(choice.label));
  Place(m_comboFormat, units, 148, 39, 70, 14, true);
  Place(MakeLabel(tr("Format:"), this), units, 116, 42, 28, 8, true);

  // In the Samples row under Format. Self-shadowing refines the shadowed transfer, so it can
  // be chosen only while Fast mode is off.
  m_checkSelfShadow = new QCheckBox(tr("Self-shadowing"), this);
  m_checkSelfShadow->setObjectName(QStringLiteral("IDC_SELF_SHADOW"));
  m_checkSelfShadow->setEnabled(false);
  Place(m_checkSelfShadow, units, 116, 57, 80, 10, true);
  connect(m_checkFastMode, &QCheckBox::toggled, m_checkSelfShadow,
          [this](bool fast) { m_checkSelfShadow->setEnabled(!fast); });

  bands_ = {m_editBands, kBandCount, IsBandCount,
            tr("Bands must be a whole number from 1 to %1.").arg(kBandCount)};
  samples_ = {m_editSamples, kSampleCount, IsSampleCount,
              tr("Samples must be k x k for a whole k from %1 to %2: %3, %4, %5, ..., %6.")
                  .arg(kMinSampleGrid)
                  .arg(kMaxSampleGrid)
                  .arg(kMinSampleGrid * kMinSampleGrid)
                  .arg((kMinSampleGrid + 1) * (kMinSampleGrid + 1))
                  .arg((kMinSampleGrid + 2) * (kMinSampleGrid + 2))
                  .arg(kMaxSampleGrid * kMaxSampleGrid)};
  for (SettingBox* box : {&bands_, &samples_}) {
    box->edit->installEventFilter(this);
    connect(box->edit, &QLineEdit::returnPressed, this, [this, box] { CommitSetting(*box); });
  }

  // Borderless and read-only on the window's background, so it reads as a line of text.
  m_editEta = new QLineEdit(this);
  m_editEta->setObjectName(QStringLiteral("IDC_ETA"));
  m_editEta->setReadOnly(true);
  m_editEta->setFrame(false);
  QPalette etaPalette = m_editEta->palette();
  etaPalette.setColor(QPalette::Base, etaPalette.color(QPalette::Window));
  m_editEta->setPalette(etaPalette);
  Place(m_editEta, units, 116, 79, 137, 14);

  QWidget::setTabOrder(m_buttonCompute, m_buttonBrowse);
  QWidget::setTabOrder(m_buttonBrowse, m_editScenePath);
  QWidget::setTabOrder(m_editScenePath, m_editLog);
  QWidget::setTabOrder(m_editLog, m_checkFastMode);
  QWidget::setTabOrder(m_checkFastMode, m_editBands);
  QWidget::setTabOrder(m_editBands, m_editSamples);
  QWidget::setTabOrder(m_editSamples, m_comboFormat);
  QWidget::setTabOrder(m_comboFormat, m_checkSelfShadow);
  QWidget::setTabOrder(m_checkSelfShadow, m_editEta);

  setFixedSize(units.X(317), units.Y(202));

  // Where no window manager menu can be extended, the About item lives in the dialog's own
  // context menu, with F1 as its key.
  m_actionAbout = new QAction(tr("&About Vellordin..."), this);
  m_actionAbout->setShortcut(QKeySequence(Qt::Key_F1));
  m_actionAbout->setShortcutContext(Qt::WindowShortcut);
  addAction(m_actionAbout);
  setContextMenuPolicy(Qt::ActionsContextMenu);

  connect(m_buttonBrowse, &QPushButton::clicked, this, &CVellordinDlg::OnBrowse);
  connect(m_buttonCompute, &QPushButton::clicked, this, &CVellordinDlg::OnCompute);
  connect(m_actionAbout, &QAction::triggered, this, &CVellordinDlg::OnAbout);

  m_buttonCompute->setFocus(Qt::OtherFocusReason);
}

void CVellordinDlg::OnBrowse() {
  // The scene a computation works on must not change under it.
  if (IsComputing()) return;
  const QString path = fileChooser_ ? fileChooser_(this) : QFileDialog::getOpenFileName(this);
  if (path.isEmpty()) return;
  m_editScenePath->setText(path);

  g_currentScene.reset();
  loadedScenePath_.clear();
  try {
    g_currentScene = LoadScene(QFile::encodeName(path).toStdString());
  } catch (const std::exception& error) {
    // InputError names the file and the line; anything else still must not pass silently.
    AppendLog("Unable to load scene file - " + std::string(error.what()) + "\r\n");
    return;
  }
  loadedScenePath_ = path;
  for (const std::string& warning : g_currentScene->warnings) {
    AppendLog("Warning - " + warning + "\r\n");
  }
}

void CVellordinDlg::OnCompute() {
  if (IsComputing()) {
    worker_.request_stop();
    return;
  }
  // A value refused now, or as this very click took the focus from its box: nothing starts
  // until the user has seen why.
  const bool bandsTaken = CommitSetting(bands_);
  const bool samplesTaken = CommitSetting(samples_);
  if (!bandsTaken || !samplesTaken || !queuedWarnings_.isEmpty()) return;

  workerEnded_ = false;
  m_buttonBrowse->setEnabled(false);
  m_buttonCompute->setText(tr("Cancel"));

  Scene* scene = g_currentScene.get();
  worker_ = std::jthread([this, scene, settings = OptionsForRun()](std::stop_token stop) {
    ComputeOptions options = settings;
    options.stop = stop;
    try {
      ComputeThread(*this, scene, options);
    } catch (const std::exception& error) {
      AppendLog("Task failed - " + std::string(error.what()) + "\r\n");
    }
    QMetaObject::invokeMethod(this, &CVellordinDlg::OnComputationEnded, Qt::QueuedConnection);
  });
}

ComputeOptions CVellordinDlg::OptionsForRun() const {
  ComputeOptions options;
  options.output.bands = bands_.value;
  const int index =
      qBound(0, m_comboFormat->currentIndex(), static_cast<int>(std::size(kFormatChoices)) - 1);
  options.output.format = kFormatChoices[index].format;
  options.output.float32 = kFormatChoices[index].float32;
  options.samples = samples_.value;
  // The application seeds the generator from the clock once at start-up; the task logs the
  // seed each run used, and the manifest records it.
  options.seedFromClock = true;
  if (!loadedScenePath_.isEmpty()) {
    options.sceneFile = QFile::encodeName(loadedScenePath_).toStdString();
    options.manifestPath = QFile::encodeName(ManifestPathFor(loadedScenePath_)).toStdString();
  }
  return options;
}

QString CVellordinDlg::ManifestPathFor(const QString& scenePath) {
  const qsizetype nameStart = scenePath.lastIndexOf(QLatin1Char('/')) + 1;
  const qsizetype dot = scenePath.lastIndexOf(QLatin1Char('.'));
  qsizetype stemEnd = scenePath.size();
  // Leading dots make a name hidden; they do not start an extension (".scene" has none).
  for (qsizetype i = nameStart; i < dot; ++i) {
    if (scenePath[i] != QLatin1Char('.')) {
      stemEnd = dot;
      break;
    }
  }
  return scenePath.left(stemEnd) + QStringLiteral(".bake.json");
}

bool CVellordinDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    // Switching to another window or opening the box's own menu decides nothing about the
    // value; it is checked when the focus moves on within the dialog, or at Compute.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      if (watched == bands_.edit) CommitSetting(bands_);
      if (watched == samples_.edit) CommitSetting(samples_);
    }
  }
  return QDialog::eventFilter(watched, event);
}

bool CVellordinDlg::CommitSetting(SettingBox& box) {
  const std::optional<int> value = ParseWholeNumber(box.edit->text());
  if (value && box.allowed(*value)) {
    box.value = *value;
    const QString plain = QString::number(*value);  // " 04" reads 4 and shows as 4
    if (box.edit->text() != plain) box.edit->setText(plain);
    return true;
  }
  // Restored before the message is shown, so that whatever happens to the focus meanwhile
  // finds a good value in the box.
  box.edit->setText(QString::number(box.value));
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

void CVellordinDlg::OnComputationEnded() {
  if (worker_.joinable()) worker_.join();
  workerEnded_ = true;
  m_buttonBrowse->setEnabled(true);
  m_buttonCompute->setText(tr("Compute PRT"));
  emit computationFinished();
}

void CVellordinDlg::OnAbout() {
  CAboutDlg about(this);
  about.exec();
}

void CVellordinDlg::done(int result) {
  StopComputation();
  QDialog::done(result);
}

void CVellordinDlg::StopComputation() {
  if (!worker_.joinable() || stopping_) return;
  stopping_ = true;
  closing_.store(true);
  worker_.request_stop();
  // Joining here could deadlock: the task may be blocked in a host call that only this
  // thread can carry out. Keep handling events until the task has posted its end instead;
  // with closing_ set, its further host calls return at once.
  while (!workerEnded_) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents |
                                    QEventLoop::ExcludeUserInputEvents);
  }
  stopping_ = false;
}

void CVellordinDlg::RunOnInterfaceThread(const std::function<void()>& apply) {
  if (closing_.load()) return;
  if (QThread::currentThread() == thread()) {
    apply();
    return;
  }
  QMetaObject::invokeMethod(
      this,
      [this, &apply] {
        if (!closing_.load()) apply();
      },
      Qt::BlockingQueuedConnection);
}

void CVellordinDlg::SetProgressPosition(int percent) {
  RunOnInterfaceThread([&] { m_progress->setValue(qBound(0, percent, 100)); });
}

void CVellordinDlg::SetEtaText(const std::string& text) {
  const QString eta = FromTaskText(text).remove(QLatin1Char('\n'));
  RunOnInterfaceThread([&] { m_editEta->setText(eta); });
}

void CVellordinDlg::AppendLog(const std::string& text) {
  const QString lines = FromTaskText(text);
  RunOnInterfaceThread([&] {
    // A cursor of our own, so a selection or click of the user never decides where text goes.
    QTextCursor end(m_editLog->document());
    end.movePosition(QTextCursor::End);
    end.insertText(lines);
    QScrollBar* bar = m_editLog->verticalScrollBar();
    bar->setValue(bar->maximum());
  });
}

bool CVellordinDlg::IsFastModeChecked() {
  bool checked = true;
  RunOnInterfaceThread([&] { checked = m_checkFastMode->isChecked(); });
  return checked;
}

bool CVellordinDlg::IsSelfShadowChecked() {
  bool checked = false;
  RunOnInterfaceThread(
      [&] { checked = m_checkSelfShadow->isEnabled() && m_checkSelfShadow->isChecked(); });
  return checked;
}

}  // namespace vellordin
