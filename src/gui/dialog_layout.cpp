// The dialog's widgets: created in tab order, placed in dialog units of its font, and wired to
// the dialog's handlers.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <initializer_list>

#include "dialog_units.h"
#include "engine/sample_set.h"
#include "engine/sh_basis.h"
#include "format_choices.h"
#include "preview_pane.h"
#include "render/environment_light.h"
#include "vellordin_dlg.h"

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

// The light the preview starts with: a sun off to one side, so that turning it shows at once.
constexpr char kDefaultLight[] = "sun";

}  // namespace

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

  SetUpSettingBoxes();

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

}  // namespace vellordin
