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
#include <initializer_list>
#include <iterator>
#include <optional>

#include "about_dlg.h"
#include "dialog_units.h"
#include "engine/projection_options.h"
#include "engine/sample_set.h"
#include "engine/sh_basis.h"
#include "output/coefficient_formats.h"
#include "preview_pane.h"
#include "preview_source.h"
#include "render/environment_light.h"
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

// The light the preview starts with: a sun off to one side, so that turning it shows at once.
constexpr char kDefaultLight[] = "sun";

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
  for (SettingBox* box : SettingBoxes()) box->edit->removeEventFilter(this);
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
  Place(m_checkSelfShadow, units, 116, 57, 80, 10, true);

  // Right of Format and Self-shadowing, in the Bands and Samples rows, their right edges on
  // the dialog's right margin. Light bounces between occluders, so like Self-shadowing these
  // apply only while Fast mode is off; their labels grey out with them.
  m_editBounces = new QLineEdit(QStringLiteral("0"), this);
  m_editBounces->setObjectName(QStringLiteral("IDC_BOUNCES"));
  Place(m_editBounces, units, 270, 39, 40, 14);
  QLabel* bouncesLabel = MakeLabel(tr("Bounces:"), this);
  Place(bouncesLabel, units, 232, 42, 34, 8, true);

  m_editAlbedo = new QLineEdit(QStringLiteral("0.5"), this);
  m_editAlbedo->setObjectName(QStringLiteral("IDC_ALBEDO"));
  Place(m_editAlbedo, units, 270, 54, 40, 14);
  QLabel* albedoLabel = MakeLabel(tr("Albedo:"), this);
  Place(albedoLabel, units, 232, 57, 34, 8, true);

  for (QWidget* shadowedOnly : std::initializer_list<QWidget*>{
           m_checkSelfShadow, m_editBounces, bouncesLabel, m_editAlbedo, albedoLabel}) {
    shadowedOnly->setEnabled(!m_checkFastMode->isChecked());
    connect(m_checkFastMode, &QCheckBox::toggled, shadowedOnly,
            [shadowedOnly](bool fast) { shadowedOnly->setEnabled(!fast); });
  }

  // Right of Fast mode, left of ETA: whether each mesh is also baked into a square texture of
  // transfer over its texture coordinates (vellordin-bake --texels), which the preview then
  // draws per pixel. The column has no room for a label: the first item names the setting
  // and the others give the texture's size, 256² for 256 x 256 texels.
  m_comboTexels = new QComboBox(this);
  m_comboTexels->setObjectName(QStringLiteral("IDC_TEXELS"));
  m_comboTexels->setAccessibleName(tr("Texels"));
  m_comboTexels->addItem(tr("No texels"), 0);
  for (const int side : {64, 128, 256, 512, 1024}) {
    m_comboTexels->addItem(QString::number(side) + QChar(0x00B2), side);  // side squared
  }
  m_comboTexels->setToolTip(
      tr("Texels: also bake each mesh into a square texture of transfer of this many texels "
         "over its texture coordinates (mesh.texels.exr beside its coefficient file, or "
         ".texels.npy with the NumPy format), which the preview draws: a shadow inside a large "
         "triangle shows"));
  Place(m_comboTexels, units, 62, 79, 54, 14);

  // Under Self-shadowing, the last free row above ETA. The rule decides how Browse reads the
  // OBJ files; changing it reads the chosen scene again, so the scene in memory always
  // matches what the box shows.
  m_checkAnyFaces = new QCheckBox(tr("Any polygon faces"), this);
  m_checkAnyFaces->setObjectName(QStringLiteral("IDC_FACES"));
  Place(m_checkAnyFaces, units, 116, 68, 80, 10, true);
  connect(m_checkAnyFaces, &QCheckBox::toggled, this, [this] {
    if (!browsedScenePath_.isEmpty() && !IsComputing()) LoadBrowsedScene(false);
  });

  // Right of the face rule, over Compute: like the rule, it decides how the scene is read, so
  // changing it reads the chosen scene again. The preview then draws the surfaces' colours,
  // and a bake with bounces reflects them (--materials).
  m_checkMaterials = new QCheckBox(tr("Material colours"), this);
  m_checkMaterials->setObjectName(QStringLiteral("IDC_MATERIALS"));
  m_checkMaterials->setToolTip(
      tr("Read each mesh's materials (OBJ Kd and map_Kd; glTF base colour, texture and vertex "
         "colours): the preview draws them, and the bounces reflect them where no other "
         "albedo is given"));
  Place(m_checkMaterials, units, 232, 68, 78, 10, true);
  connect(m_checkMaterials, &QCheckBox::toggled, this, [this] {
    if (!browsedScenePath_.isEmpty() && !IsComputing()) LoadBrowsedScene(false);
  });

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

  // Borderless and read-only on the window's background, so it reads as a line of text.
  m_editEta = new QLineEdit(this);
  m_editEta->setObjectName(QStringLiteral("IDC_ETA"));
  m_editEta->setReadOnly(true);
  m_editEta->setFrame(false);
  QPalette etaPalette = m_editEta->palette();
  etaPalette.setColor(QPalette::Base, etaPalette.color(QPalette::Window));
  m_editEta->setPalette(etaPalette);
  Place(m_editEta, units, 116, 79, 137, 14);

  // The preview is a column of its own right of everything above, from the Scene file row to
  // the log's bottom edge: the light chooser on top, the pane under it.
  m_comboLight = new QComboBox(this);
  m_comboLight->setObjectName(QStringLiteral("IDC_LIGHT"));
  for (const LightPreset& preset : LightPresets()) {
    const QString name =
        QString::fromUtf8(preset.name.data(), static_cast<qsizetype>(preset.name.size()));
    m_comboLight->addItem(name, name);
    m_comboLight->setItemData(m_comboLight->count() - 1, QString::fromStdString(preset.description),
                              Qt::ToolTipRole);
  }
  m_comboLight->setCurrentIndex(
      qMax(0, m_comboLight->findData(QString::fromLatin1(kDefaultLight))));
  Place(m_comboLight, units, 341, 15, 90, 14, true);
  Place(MakeLabel(tr("Light:"), this), units, 317, 17, 20, 8, true);

  // Right of the light: which scene axis is up. Browsing to a scene sets the format's
  // convention (y for a glTF file), reading it again by another face rule or with materials
  // keeps the choice; the bake records it and the preview follows it.
  m_comboUp = new QComboBox(this);
  m_comboUp->setObjectName(QStringLiteral("IDC_UP"));
  m_comboUp->addItem(QStringLiteral("z"), static_cast<int>(UpAxis::kZ));
  m_comboUp->addItem(QStringLiteral("y"), static_cast<int>(UpAxis::kY));
  m_comboUp->setToolTip(
      tr("Which scene axis points up: where the sky is, and how the glTF "
         "file stands; the coefficients do not change"));
  Place(m_comboUp, units, 457, 15, 30, 14, true);
  Place(MakeLabel(tr("Up:"), this), units, 440, 17, 15, 8, true);

  m_preview = new PreviewPane(this);
  m_preview->setObjectName(QStringLiteral("IDC_PREVIEW"));
  Place(m_preview, units, 317, 33, 200, 162);
  OnLightChosen(m_comboLight->currentIndex());
  connect(m_comboLight, &QComboBox::currentIndexChanged, this, &CVellordinDlg::OnLightChosen);
  connect(m_comboUp, &QComboBox::currentIndexChanged, this,
          [this] { m_preview->SetUp(ChosenUp()); });

  QWidget::setTabOrder(m_buttonCompute, m_buttonBrowse);
  QWidget::setTabOrder(m_buttonBrowse, m_editScenePath);
  QWidget::setTabOrder(m_editScenePath, m_editLog);
  QWidget::setTabOrder(m_editLog, m_checkFastMode);
  QWidget::setTabOrder(m_checkFastMode, m_editBands);
  QWidget::setTabOrder(m_editBands, m_editSamples);
  QWidget::setTabOrder(m_editSamples, m_comboFormat);
  QWidget::setTabOrder(m_comboFormat, m_checkSelfShadow);
  QWidget::setTabOrder(m_checkSelfShadow, m_editBounces);
  QWidget::setTabOrder(m_editBounces, m_editAlbedo);
  QWidget::setTabOrder(m_editAlbedo, m_checkAnyFaces);
  QWidget::setTabOrder(m_checkAnyFaces, m_checkMaterials);
  QWidget::setTabOrder(m_checkMaterials, m_comboTexels);
  QWidget::setTabOrder(m_comboTexels, m_editEta);
  QWidget::setTabOrder(m_editEta, m_comboLight);
  QWidget::setTabOrder(m_comboLight, m_comboUp);

  setFixedSize(units.X(524), units.Y(202));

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
  browsedScenePath_ = path;
  LoadBrowsedScene(true);
}

void CVellordinDlg::LoadBrowsedScene(bool justBrowsed) {
  // The box may have been edited since Browse: show which file is read now.
  m_editScenePath->setText(browsedScenePath_);
  SceneLoadOptions load;
  load.faces = m_checkAnyFaces->isChecked() ? FaceRule::kAny : FaceRule::kQuads;
  load.materials = m_checkMaterials->isChecked();

  g_currentScene.reset();
  loadedScenePath_.clear();
  m_preview->SetScene(nullptr);
  try {
    g_currentScene = LoadScene(QFile::encodeName(browsedScenePath_).toStdString(), load);
  } catch (const std::exception& error) {
    // InputError names the file and the line; anything else still must not pass silently.
    AppendLog("Unable to load scene file - " + std::string(error.what()) + "\r\n");
    return;
  }
  loadedScenePath_ = browsedScenePath_;
  loadedFaces_ = load.faces;
  loadedMaterials_ = load.materials;
  if (justBrowsed) {
    m_comboUp->setCurrentIndex(m_comboUp->findData(
        static_cast<int>(DefaultUpAxis(QFile::encodeName(loadedScenePath_).toStdString()))));
  }
  for (const std::string& warning : g_currentScene->warnings) {
    AppendLog("Warning - " + warning + "\r\n");
  }
  // A scene baked before shows at once. Files that are missing or do not fit are no error
  // here, only no preview: the next bake writes them. What is read into the records is
  // overwritten by that bake too.
  const std::optional<RecordedBake> recorded = LoadedSceneManifest();
  m_preview->SetScene(PreviewOfFiles(*g_currentScene, m_comboTexels->currentData().toInt() > 0,
                                     recorded ? &recorded->files : nullptr));
}

void CVellordinDlg::OnCompute() {
  if (IsComputing()) {
    worker_.request_stop();
    return;
  }
  // A value refused now, or as this very click took the focus from its box: nothing starts
  // until the user has seen why.
  bool allTaken = true;
  for (SettingBox* box : SettingBoxes()) allTaken = CommitSetting(*box) && allTaken;
  if (!allTaken || !queuedWarnings_.isEmpty()) return;

  workerEnded_ = false;
  // Like Browse, the face rule would load another scene under the run.
  m_buttonBrowse->setEnabled(false);
  m_checkAnyFaces->setEnabled(false);
  m_checkMaterials->setEnabled(false);
  m_buttonCompute->setText(tr("Cancel"));
  // The task writes the records the preview is built from; the pane keeps its last picture,
  // greyed, and draws nothing new until the run has ended.
  m_comboLight->setEnabled(false);
  m_comboUp->setEnabled(false);
  m_preview->setEnabled(false);

  Scene* scene = g_currentScene.get();
  const ComputeOptions settings = OptionsForRun();
  runOutput_ = settings.output;
  runTexels_ = settings.texelWidth > 0;
  runSamples_ = settings.samples;
  runDrewSamples_ = false;
  worker_ = std::jthread([this, scene, settings](std::stop_token stop) {
    ComputeOptions options = settings;
    options.stop = stop;
    ComputeOutcome outcome = ComputeOutcome::kFailed;
    try {
      outcome = ComputeThread(*this, scene, options);
    } catch (const std::exception& error) {
      AppendLog("Task failed - " + std::string(error.what()) + "\r\n");
    }
    QMetaObject::invokeMethod(
        this, [this, outcome] { OnComputationEnded(outcome); }, Qt::QueuedConnection);
  });
}

UpAxis CVellordinDlg::ChosenUp() const {
  return static_cast<UpAxis>(m_comboUp->currentData().toInt());
}

std::optional<RecordedBake> CVellordinDlg::LoadedSceneManifest() const {
  if (loadedScenePath_.isEmpty()) return std::nullopt;
  const QString path = ManifestPathFor(loadedScenePath_);
  if (!QFile::exists(path)) return std::nullopt;
  try {
    return ReadManifest(QFile::encodeName(path).toStdString());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

ComputeOptions CVellordinDlg::OptionsForRun() const {
  ComputeOptions options;
  options.output.bands = bands_.WholeValue();
  const int index =
      qBound(0, m_comboFormat->currentIndex(), static_cast<int>(std::size(kFormatChoices)) - 1);
  options.output.format = kFormatChoices[index].format;
  options.output.float32 = kFormatChoices[index].float32;
  options.samples = samples_.WholeValue();
  // The task reads these only while Fast mode is off.
  options.bounces = bounces_.WholeValue();
  // A grey colour is the number, as the baker takes --albedo A,A,A.
  if (albedo_.rgb[0] == albedo_.rgb[1] && albedo_.rgb[1] == albedo_.rgb[2]) {
    options.albedo = albedo_.rgb[0];
  } else {
    options.albedoColour = albedo_.rgb;
  }
  const int texelSide = m_comboTexels->currentData().toInt();
  options.texelWidth = static_cast<std::uint32_t>(texelSide);
  options.texelHeight = static_cast<std::uint32_t>(texelSide);
  options.materials = loadedMaterials_;
  options.faces = loadedFaces_;
  options.up = ChosenUp();
  // The session's sequence starts from the clock; the task logs the seed each run used, and
  // the manifest records it.
  options.seed = nextSeed_;
  options.seedFromClock = true;
  if (!loadedScenePath_.isEmpty()) {
    options.sceneFile = QFile::encodeName(loadedScenePath_).toStdString();
    options.manifestPath = QFile::encodeName(ManifestPathFor(loadedScenePath_)).toStdString();
    // A scene folder that refuses the manifest must not fail a bake whose files are written.
    options.manifestRequired = false;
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

void CVellordinDlg::OnComputationEnded(ComputeOutcome outcome) {
  if (worker_.joinable()) worker_.join();
  workerEnded_ = true;
  if (runDrewSamples_) nextSeed_ = SeedAfterSampleSet(nextSeed_, runSamples_);
  m_buttonBrowse->setEnabled(true);
  m_checkAnyFaces->setEnabled(true);
  m_checkMaterials->setEnabled(true);
  m_buttonCompute->setText(tr("Compute PRT"));
  // A window going away draws nothing more. A run that stopped short leaves records and files
  // that may no longer agree with each other or with the picture shown: no preview then. The
  // scene is set while the pane is still disabled, so enabling it draws once, the new one.
  if (!closing_.load() && outcome != ComputeOutcome::kNoScene) {
    // The run's manifest says which meshes it gave a texture. One of other options is an
    // earlier run's, left where this run could not write its own.
    std::optional<RecordedBake> recorded =
        outcome == ComputeOutcome::kComplete ? LoadedSceneManifest() : std::nullopt;
    if (recorded && (recorded->output.bands != runOutput_.bands ||
                     recorded->output.float32 != runOutput_.float32 ||
                     recorded->output.format != runOutput_.format)) {
      recorded.reset();
    }
    m_preview->SetScene(outcome == ComputeOutcome::kComplete && g_currentScene
                            ? PreviewOfBake(*g_currentScene, runOutput_, runTexels_,
                                            recorded ? &recorded->files : nullptr)
                            : nullptr);
  }
  m_comboLight->setEnabled(true);
  m_comboUp->setEnabled(true);
  m_preview->setEnabled(true);
  emit computationFinished();
}

void CVellordinDlg::OnLightChosen(int index) {
  const QString name = m_comboLight->itemData(index).toString();
  // The chooser offers the presets only, so no image is read here and nothing can fail.
  if (const std::optional<EnvironmentLight> light = LightPresetNamed(name.toStdString())) {
    m_preview->SetLight(*light);
  }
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

void CVellordinDlg::SetPass(int pass, int /*passes*/) {
  if (pass == 0) runDrewSamples_ = true;
}

}  // namespace vellordin
