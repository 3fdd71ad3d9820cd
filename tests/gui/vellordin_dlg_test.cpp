// Drives the real main dialog and About box on the offscreen platform.
#include "vellordin_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "about_dlg.h"
#include "dialog_units.h"
#include "engine/sample_set.h"
#include "preview_pane.h"
#include "render/environment_light.h"
#include "shell_state.h"

using vellordin::CAboutDlg;
using vellordin::CVellordinDlg;
using vellordin::g_currentScene;
using vellordin::g_mainDialog;
using vellordin::PreviewPane;

namespace {

// One quad facing +y: six vertex records.
constexpr char kQuadObj[] =
    "v -1 0 -1\nv 1 0 -1\nv 1 0 1\nv -1 0 1\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "vn 0 1 0\n"
    "f 1/1/1 4/4/1 3/3/1 2/2/1\n";
constexpr qint64 kQuadCoefficientBytes = 6 * 16 * 8;
// One triangle facing +y: refused by the default face rule, six records under the other.
constexpr char kTriangleObj[] =
    "v -1 0 -1\nv 1 0 -1\nv -1 0 1\nvt 0 0\nvn 0 1 0\nf 1/1/1 3/1/1 2/1/1\n";
// What `vellordin-bake --seed 20261215` writes for the quad scene: the dialog's default bake
// must give the very same file.
constexpr char kQuadShcSha256[] =
    "0fac598f64b8ef9daebd2794bd6f4e591ab99cad3c5d95efe1f7050c1bcea8a2";
constexpr quint32 kSeed = 20261215;

constexpr char kBandsRefusal[] = "Bands must be a whole number from 1 to 4.";
constexpr char kSamplesRefusal[] =
    "Samples must be k x k for a whole k from 10 to 200: 100, 121, 144, ..., 40000.";
constexpr char kBouncesRefusal[] = "Bounces must be a whole number from 0 to 8.";
constexpr char kAlbedoRefusal[] =
    "Albedo must be a decimal number from 0 to 1, such as 0.5, or three of them as R,G,B, such "
    "as 0.9,0.5,0.1.";
constexpr char kPlaceholder[] =
    "No preview: bake the scene or load one whose coefficient files exist";

// A runaway wait fails the test instead of hanging ctest; a run on the fixture is far shorter.
constexpr int kRunTimeoutMs = 120000;

void WriteFile(const QString& path, const QByteArray& contents) {
  QFile file(path);
  QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
  file.write(contents);
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject ReadJson(const QString& path) {
  return QJsonDocument::fromJson(ReadFile(path)).object();
}

// `records` coefficient records of `values` numbers each, every record (1, 0.5, 0, ...): a
// surface lit from everywhere and a little more from +y.
template <typename Number>
QByteArray TransferRecords(int records, int values) {
  QByteArray bytes;
  for (int r = 0; r < records; ++r) {
    for (int k = 0; k < values; ++k) {
      const Number value = k == 0 ? Number(1) : k == 1 ? Number(0.5) : Number(0);
      bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
  }
  return bytes;
}

bool IsUniform(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != image.pixel(0, 0)) return false;
    }
  }
  return true;
}

}  // namespace

class VellordinDlgTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void startState();
  void tabOrder();
  void computeWithoutScene();
  void fullRun_data();
  void fullRun();
  void badSettingIsRefused_data();
  void badSettingIsRefused();
  void settingsReachTheFiles();
  void bouncesAndAlbedoReachTheBake();
  void colourAndMaterialsReachTheBake();
  void faceRuleDecidesWhatLoads();
  void upChoiceSurvivesRereadingTheScene();
  void defaultBakeMatchesTheBakerAndSamplesCount();
  void refusedManifestLeavesTheBakeComplete();
  void manifestPathFor_data();
  void manifestPathFor();
  void browseCancelChangesNothing();
  void browseReadsTheFileAnew();
  void failingLoad_data();
  void failingLoad();
  void loadWarningsAreLogged();
  void wholeLongPathIsUsed();
  void buttonsDuringRun();
  void cancelRun();
  void closeDuringRun();
  void destroyDuringRun();
  void appendLogGoesToTheEnd();
  void hostOperationsFollowTheControls();
  void aboutBoxOpensAndCloses_data();
  void aboutBoxOpensAndCloses();
  void aboutItemInContextMenuWithF1();
  void previewAfterBakeFollowsDragAndLight();
  void texelBakeShowsAShadowInsideATriangle();
  void previewOfFilesMatchesPreviewOfBake_data();
  void previewOfFilesMatchesPreviewOfBake();
  void browseShowsPreviewOnlyWhenFilesFit_data();
  void browseShowsPreviewOnlyWhenFilesFit();
  void unfinishedRunLeavesNoPreview();
  void closeDuringRender();

 private:
  template <typename T>
  T* Control(const char* name) {
    T* control = dialog_->findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr) qFatal("no control %s", name);
    return control;
  }
  QPushButton* Compute() { return Control<QPushButton>("IDC_COMPUTE"); }
  QPushButton* Browse() { return Control<QPushButton>("IDC_BROWSE"); }
  QLineEdit* ScenePath() { return Control<QLineEdit>("IDC_SCENE_PATH"); }
  QPlainTextEdit* Log() { return Control<QPlainTextEdit>("IDC_LOG"); }
  QProgressBar* Progress() { return Control<QProgressBar>("IDC_PROGRESS"); }
  QCheckBox* FastMode() { return Control<QCheckBox>("IDC_FAST_MODE"); }
  QLineEdit* Bands() { return Control<QLineEdit>("IDC_BANDS"); }
  QLineEdit* Samples() { return Control<QLineEdit>("IDC_SAMPLES"); }
  QComboBox* Format() { return Control<QComboBox>("IDC_FORMAT"); }
  QCheckBox* SelfShadow() { return Control<QCheckBox>("IDC_SELF_SHADOW"); }
  QLineEdit* Bounces() { return Control<QLineEdit>("IDC_BOUNCES"); }
  QLineEdit* Albedo() { return Control<QLineEdit>("IDC_ALBEDO"); }
  QCheckBox* Faces() { return Control<QCheckBox>("IDC_FACES"); }
  QCheckBox* Materials() { return Control<QCheckBox>("IDC_MATERIALS"); }
  QComboBox* Texels() { return Control<QComboBox>("IDC_TEXELS"); }
  QLabel* Label(const QString& text) {
    for (QLabel* label : dialog_->findChildren<QLabel*>()) {
      if (label->text() == text) return label;
    }
    qFatal("no label %s", qPrintable(text));
    return nullptr;
  }
  QLineEdit* Eta() { return Control<QLineEdit>("IDC_ETA"); }
  QComboBox* Light() { return Control<QComboBox>("IDC_LIGHT"); }
  QComboBox* Up() { return Control<QComboBox>("IDC_UP"); }
  PreviewPane* Preview() { return Control<PreviewPane>("IDC_PREVIEW"); }

  // Waits until the pane shows the frame that answers its latest change; false when it has
  // no scene or the frame never came.
  bool WaitForPreview() {
    QSignalSpy updated(Preview(), &PreviewPane::previewUpdated);
    while (Preview()->HasScene() && !Preview()->IsUpToDate()) {
      if (!updated.wait(kRunTimeoutMs)) return false;
    }
    return Preview()->IsUpToDate();
  }
  QImage PreviewImage() { return Preview()->pixmap().toImage(); }
  bool ShowsPlaceholder() {
    return !Preview()->HasScene() && Preview()->pixmap().isNull() &&
           Preview()->text() == QString::fromLatin1(kPlaceholder);
  }
  // Presses in the middle of the pane, moves by `by` in two steps and lets go.
  void Drag(QPoint by) {
    const QPoint start = Preview()->rect().center();
    QTest::mousePress(Preview(), Qt::LeftButton, {}, start);
    QTest::mouseMove(Preview(), start + by / 2);
    QTest::mouseMove(Preview(), start + by);
    QTest::mouseRelease(Preview(), Qt::LeftButton, {}, start + by);
  }

  QStringList LogLines() {
    QStringList lines = Log()->toPlainText().split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    return lines;
  }
  // Browse, with the file dialog answering `path`.
  void BrowseTo(const QString& path) {
    dialog_->SetFileChooser([path](QWidget*) { return path; });
    QTest::mouseClick(Browse(), Qt::LeftButton);
  }
  // Writes a scene of one quad mesh; returns the scene file's path.
  QString WriteQuadScene(const QString& folder, const QString& meshName = QStringLiteral("quad")) {
    const QString objPath = folder + QLatin1Char('/') + meshName + QStringLiteral(".obj");
    WriteFile(objPath, kQuadObj);
    const QString scenePath = folder + QStringLiteral("/scene.txt");
    WriteFile(scenePath, "\"" + QFile::encodeName(objPath) + "\" \"" + meshName.toUtf8() + "\"\n");
    return scenePath;
  }
  bool WaitForRunEnd(QSignalSpy& finished) {
    return finished.count() > 0 || finished.wait(kRunTimeoutMs);
  }
  // Presses Compute and waits for the run to end; false when it did not end in time.
  bool Bake() {
    QSignalSpy finished(dialog_.get(), &CVellordinDlg::computationFinished);
    QTest::mouseClick(Compute(), Qt::LeftButton);
    return WaitForRunEnd(finished);
  }
  // Types text into the box as a user would, then tabs out of it.
  void TypeAndLeave(QLineEdit* box, const QString& text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Tab);
  }

  std::unique_ptr<CVellordinDlg> dialog_;
  std::unique_ptr<QTemporaryDir> folder_;
  QStringList warnings_;  // every message box the dialog showed, in order
};

void VellordinDlgTest::init() {
  g_currentScene.reset();
  folder_ = std::make_unique<QTemporaryDir>();
  QVERIFY(folder_->isValid());
  dialog_ = std::make_unique<CVellordinDlg>();
  dialog_->SetSeed(kSeed);
  dialog_->SetFileChooser([](QWidget*) -> QString {
    qFatal("the real file dialog must not open in a test");
    return {};
  });
  warnings_.clear();
  dialog_->SetWarningBox([this](QWidget* parent, const QString& title, const QString& text) {
    QCOMPARE(parent, static_cast<QWidget*>(dialog_.get()));
    QCOMPARE(title, QStringLiteral("Vellordin"));
    warnings_.append(text);
  });
  dialog_->show();
  QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
}

void VellordinDlgTest::cleanup() {
  // A test that expects a message takes it out of the list.
  QCOMPARE(warnings_, QStringList());
  dialog_.reset();
  g_currentScene.reset();
  folder_.reset();
}

void VellordinDlgTest::startState() {
  QCOMPARE(g_mainDialog, dialog_.get());
  QCOMPARE(dialog_->windowTitle(), QStringLiteral("Vellordin"));
  QCOMPARE(dialog_->minimumSize(), dialog_->maximumSize());
  const Qt::WindowFlags flags = dialog_->windowFlags();
  QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  QVERIFY(flags & Qt::WindowCloseButtonHint);

  QCOMPARE(ScenePath()->text(), QString());
  QCOMPARE(Bands()->text(), QStringLiteral("4"));
  QCOMPARE(Samples()->text(), QStringLiteral("2500"));
  QCOMPARE(Format()->currentText(), QStringLiteral(".shc doubles"));
  QCOMPARE(Format()->count(), 4);
  QVERIFY(FastMode()->isChecked());
  QCOMPARE(FastMode()->text(), QStringLiteral("Fast mode:"));
  QVERIFY(!SelfShadow()->isChecked());
  QCOMPARE(Bounces()->text(), QStringLiteral("0"));
  QCOMPARE(Albedo()->text(), QStringLiteral("0.5"));
  QCOMPARE(Faces()->text(), QStringLiteral("Any polygon faces"));
  QVERIFY(!Faces()->isChecked());
  QVERIFY(Faces()->isEnabled());
  QCOMPARE(Materials()->text(), QStringLiteral("Material colours"));
  QVERIFY(!Materials()->isChecked());
  QVERIFY(Materials()->isEnabled());
  QCOMPARE(Texels()->currentText(), QStringLiteral("No texels"));
  QCOMPARE(Texels()->currentData().toInt(), 0);
  QCOMPARE(Texels()->itemText(3), QStringLiteral("256²"));
  // Right of Fast mode and left of ETA, and wide enough for its longest item.
  QVERIFY(Texels()->x() > FastMode()->geometry().right() &&
          Texels()->geometry().right() < Eta()->x());
  QVERIFY(Texels()->width() >= Texels()->sizeHint().width());
  // The settings of shadowed bakes are usable only while Fast mode is off.
  const QList<QWidget*> shadowedOnly = {SelfShadow(), Bounces(), Label(QStringLiteral("Bounces:")),
                                        Albedo(), Label(QStringLiteral("Albedo:"))};
  for (bool fast : {true, false, true}) {
    FastMode()->setChecked(fast);
    for (QWidget* control : shadowedOnly) {
      QVERIFY2(control->isEnabled() == !fast, qPrintable(control->objectName()));
    }
  }
  QCOMPARE(FastMode()->layoutDirection(), Qt::RightToLeft);
  QCOMPARE(Eta()->text(), QString());
  QVERIFY(Eta()->isReadOnly());
  QVERIFY(!Eta()->hasFrame());
  QCOMPARE(Log()->toPlainText(), QString());
  QVERIFY(Log()->isReadOnly());
  QCOMPARE(Log()->lineWrapMode(), QPlainTextEdit::NoWrap);
  QCOMPARE(Progress()->minimum(), 0);
  QCOMPARE(Progress()->maximum(), 100);
  QCOMPARE(Progress()->value(), 0);
  QCOMPARE(Compute()->text(), QStringLiteral("Compute PRT"));
  QCOMPARE(Browse()->text(), QStringLiteral("Browse"));
  QVERIFY(Browse()->isEnabled());
  for (QPushButton* button : dialog_->findChildren<QPushButton*>()) {
    QVERIFY2(!button->isDefault() && !button->autoDefault(), qPrintable(button->text()));
  }
  QCOMPARE(dialog_->focusWidget(), Compute());
  QVERIFY(!g_currentScene);
  QCOMPARE(Light()->count(), static_cast<int>(vellordin::LightPresets().size()));
  QCOMPARE(Light()->currentText(), QStringLiteral("sun"));
  QVERIFY(ShowsPlaceholder());

  // The template's dialog units in the dialog's own font.
  const vellordin::DialogUnits units(dialog_->font());
  // Widened for the preview column; the height and every earlier control stay.
  QCOMPARE(dialog_->size(), QSize(units.X(524), units.Y(202)));
  QCOMPARE(Compute()->geometry(), units.Rect(260, 78, 50, 14));
  QCOMPARE(Log()->geometry(), units.Rect(7, 107, 303, 88));
  // Rows from top to bottom, and the progress bar and log across the whole width.
  QVERIFY(ScenePath()->y() < Bands()->y());
  QVERIFY(Bands()->y() < Samples()->y());
  QVERIFY(Samples()->y() < FastMode()->y());
  QVERIFY(FastMode()->x() < Eta()->x() && Eta()->x() < Compute()->x());
  QVERIFY(Compute()->geometry().bottom() < Log()->y());
  QVERIFY(Progress()->y() < Log()->y());
  QCOMPARE(Progress()->width(), Log()->width());
  QVERIFY(Log()->geometry().right() < dialog_->width());
  QVERIFY(Log()->geometry().bottom() < dialog_->height());
  // The Format box sits in the Bands row, clear of every other control.
  QVERIFY(Format()->x() > Bands()->geometry().right() && Format()->y() < Samples()->y());
  // The Self-shadowing box under it, in the Samples row.
  QVERIFY(SelfShadow()->y() > Format()->geometry().bottom() && SelfShadow()->y() < Eta()->y());
  // Bounces and Albedo right of them in the same rows, on the right margin; the face rule under
  // Self-shadowing, above ETA.
  QVERIFY(Bounces()->x() > Format()->geometry().right() && Bounces()->y() == Bands()->y());
  QVERIFY(Albedo()->x() == Bounces()->x() && Albedo()->y() == Samples()->y());
  QCOMPARE(Albedo()->geometry().right(), Compute()->geometry().right());
  QVERIFY(Label(QStringLiteral("Bounces:"))->geometry().right() < Bounces()->x());
  QVERIFY(Label(QStringLiteral("Albedo:"))->geometry().right() < Albedo()->x());
  QVERIFY(Faces()->y() > SelfShadow()->geometry().bottom() &&
          Faces()->geometry().bottom() < Eta()->y());
  // Material colours right of the face rule, over Compute.
  QVERIFY(Materials()->x() > Faces()->geometry().right() && Materials()->y() == Faces()->y());
  QVERIFY(Materials()->geometry().bottom() < Compute()->y());
  // The preview column right of everything else, from the Scene file row to the log's bottom.
  QVERIFY(Light()->y() == ScenePath()->y() && Light()->geometry().bottom() < Preview()->y());
  QCOMPARE(Preview()->geometry().bottom(), Log()->geometry().bottom());
  for (QWidget* control : {static_cast<QWidget*>(Browse()), static_cast<QWidget*>(Log())}) {
    QVERIFY(control->geometry().right() < Label(QStringLiteral("Light:"))->x());
    QVERIFY(control->geometry().right() < Preview()->x());
  }
  const QList<QWidget*> added = {Format(),
                                 SelfShadow(),
                                 Bounces(),
                                 Label(QStringLiteral("Bounces:")),
                                 Albedo(),
                                 Label(QStringLiteral("Albedo:")),
                                 Faces(),
                                 Materials(),
                                 Texels(),
                                 Light(),
                                 Label(QStringLiteral("Light:")),
                                 Up(),
                                 Label(QStringLiteral("Up:")),
                                 Preview()};
  for (QWidget* control : added) {
    for (QWidget* other : dialog_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (other == control || !other->isVisible()) continue;
      QVERIFY2(!control->geometry().intersects(other->geometry()),
               qPrintable(control->objectName() + QStringLiteral(" / ") + other->objectName()));
    }
    QVERIFY(dialog_->rect().contains(control->geometry()));
  }
}

void VellordinDlgTest::tabOrder() {
  // With Fast mode off, so that Self-shadowing, Bounces and Albedo take the focus too.
  FastMode()->setChecked(false);
  const QList<QWidget*> expected = {Compute(), Browse(),  ScenePath(), Log(),        FastMode(),
                                    Bands(),   Samples(), Format(),    SelfShadow(), Bounces(),
                                    Albedo(),  Faces(),   Materials(), Texels(),     Eta(),
                                    Light(),   Up()};
  QList<QWidget*> chain;
  QWidget* widget = Compute();
  do {
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible()) chain.append(widget);
    widget = widget->nextInFocusChain();
  } while (widget != Compute());
  QCOMPARE(chain, expected);

  dialog_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
  Compute()->setFocus();
  for (int i = 1; i <= expected.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), expected[i % expected.size()]);
  }
}

void VellordinDlgTest::computeWithoutScene() {
  // A path typed by hand is never loaded: only Browse loads a scene.
  ScenePath()->setText(WriteQuadScene(folder_->path()));
  QSignalSpy finished(dialog_.get(), &CVellordinDlg::computationFinished);
  for (int press = 1; press <= 2; ++press) {
    QTest::mouseClick(Compute(), Qt::LeftButton);
    QVERIFY(WaitForRunEnd(finished));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(LogLines(),
             QStringList(press, QStringLiteral("Unable to proceed - scene file not loaded.")));
    QCOMPARE(Progress()->value(), 0);
    QCOMPARE(Eta()->text(), QStringLiteral("ETA: (calculating)"));
    finished.clear();
  }
}

void VellordinDlgTest::fullRun_data() {
  QTest::addColumn<bool>("fast");
  QTest::newRow("fast mode") << true;
  QTest::newRow("with occlusion") << false;
}

void VellordinDlgTest::fullRun() {
  QFETCH(bool, fast);
  // Two meshes facing each other, so occlusion has something to do.
  const QString objA = folder_->filePath(QStringLiteral("a.obj"));
  const QString objB = folder_->filePath(QStringLiteral("b.obj"));
  WriteFile(objA, kQuadObj);
  WriteFile(objB, QByteArray(kQuadObj)
                      .replace("v -1 0", "v -1 1")
                      .replace("v 1 0", "v 1 1")
                      .replace("vn 0 1 0", "vn 0 -1 0"));
  const QString scene = folder_->filePath(QStringLiteral("scene.txt"));
  WriteFile(scene, "\"" + QFile::encodeName(objA) + "\" \"floor\"\n\"" + QFile::encodeName(objB) +
                       "\" \"ceiling\"\n");
  BrowseTo(scene);
  QCOMPARE(ScenePath()->text(), scene);
  QVERIFY(g_currentScene);
  QCOMPARE(Log()->toPlainText(), QString());  // Browse logs nothing when all is well

  FastMode()->setChecked(fast);
  QVERIFY(Bake());

  const QString manifest = folder_->filePath(QStringLiteral("scene.bake.json"));
  QCOMPARE(LogLines(),
           QStringList(
               {QStringLiteral("Computing spherical harmonic coefficients..."),
                QStringLiteral("Seed %1 (from the clock); --seed %1 repeats this bake.").arg(kSeed),
                QStringLiteral("Saving results to file(s)..."),
                QStringLiteral("Wrote bake manifest %1.").arg(manifest),
                QStringLiteral("Task complete.")}));
  QCOMPARE(ReadJson(manifest)[QStringLiteral("options")][QStringLiteral("mode")].toString(),
           fast ? QStringLiteral("fast") : QStringLiteral("shadowed"));
  QCOMPARE(Progress()->value(), 100);
  QCOMPARE(Eta()->text(), QString());
  QCOMPARE(QFileInfo(folder_->filePath(QStringLiteral("a.shc"))).size(), kQuadCoefficientBytes);
  QCOMPARE(QFileInfo(folder_->filePath(QStringLiteral("b.shc"))).size(), kQuadCoefficientBytes);
  QVERIFY(Browse()->isEnabled());
  QCOMPARE(Compute()->text(), QStringLiteral("Compute PRT"));
}

void VellordinDlgTest::badSettingIsRefused_data() {
  QTest::addColumn<QString>("box");
  QTest::addColumn<QString>("good");  // taken first: the refused value goes back to it
  QTest::addColumn<QString>("bad");
  // "tab": the focus leaves the box; "click": Compute is clicked while the box has the focus;
  // "compute": Compute is pressed with the text already in the box.
  QTest::addColumn<QString>("how");
  QTest::addColumn<QString>("message");
  const QString bands = QStringLiteral("IDC_BANDS");
  const QString samples = QStringLiteral("IDC_SAMPLES");
  const QString bandsRefusal = QString::fromLatin1(kBandsRefusal);
  const QString samplesRefusal = QString::fromLatin1(kSamplesRefusal);
  QTest::newRow("bands 5, tab") << bands << "2"
                                << "5"
                                << "tab" << bandsRefusal;
  QTest::newRow("bands 0, click") << bands << "3"
                                  << "0"
                                  << "click" << bandsRefusal;
  QTest::newRow("bands 2.5, compute") << bands << "1"
                                      << "2.5"
                                      << "compute" << bandsRefusal;
  QTest::newRow("bands empty, tab") << bands << "2"
                                    << ""
                                    << "tab" << bandsRefusal;
  QTest::newRow("samples 2501, tab") << samples << "900"
                                     << "2501"
                                     << "tab" << samplesRefusal;
  QTest::newRow("samples 9 x 9, click") << samples << "100"
                                        << "81"
                                        << "click" << samplesRefusal;
  QTest::newRow("samples 201 x 201, compute") << samples << "40000"
                                              << "40401"
                                              << "compute" << samplesRefusal;
  QTest::newRow("samples not a number, click") << samples << "400"
                                               << "1e4"
                                               << "click" << samplesRefusal;
  QTest::newRow("samples beyond int, tab") << samples << "900"
                                           << "99999999999999999999"
                                           << "tab" << samplesRefusal;
  const QString bounces = QStringLiteral("IDC_BOUNCES");
  const QString albedo = QStringLiteral("IDC_ALBEDO");
  const QString bouncesRefusal = QString::fromLatin1(kBouncesRefusal);
  const QString albedoRefusal = QString::fromLatin1(kAlbedoRefusal);
  QTest::newRow("bounces 9, tab") << bounces << "8"
                                  << "9"
                                  << "tab" << bouncesRefusal;
  QTest::newRow("bounces -1, click") << bounces << "0"
                                     << "-1"
                                     << "click" << bouncesRefusal;
  QTest::newRow("bounces 1.5, compute") << bounces << "2"
                                        << "1.5"
                                        << "compute" << bouncesRefusal;
  QTest::newRow("albedo 1.01, tab") << albedo << "1"
                                    << "1.01"
                                    << "tab" << albedoRefusal;
  QTest::newRow("albedo below 0, click") << albedo << "0"
                                         << "-0.1"
                                         << "click" << albedoRefusal;
  // The user's locale plays no part: a decimal comma is not a number.
  QTest::newRow("albedo 0,8, compute") << albedo << "0.25"
                                       << "0,8"
                                       << "compute" << albedoRefusal;
  QTest::newRow("albedo nan, tab") << albedo << "0.75"
                                   << "nan"
                                   << "tab" << albedoRefusal;
  QTest::newRow("albedo empty, click") << albedo << "0.125"
                                       << ""
                                       << "click" << albedoRefusal;
  // R,G,B as the baker's --albedo: three numbers, each from 0 to 1.
  QTest::newRow("albedo two numbers, tab") << albedo << "0.9,0.5,0.1"
                                           << "0.2,0.3"
                                           << "tab" << albedoRefusal;
  QTest::newRow("albedo colour above 1, click") << albedo << "0.2"
                                                << "0.1,1.5,0.3"
                                                << "click" << albedoRefusal;
  QTest::newRow("albedo colour with an empty part, compute") << albedo << "1,0,0"
                                                             << "1,,0"
                                                             << "compute" << albedoRefusal;
  QTest::newRow("albedo four numbers, tab") << albedo << "0,0.5,1"
                                            << "0.1,0.2,0.3,0.4"
                                            << "tab" << albedoRefusal;
}

void VellordinDlgTest::badSettingIsRefused() {
  QFETCH(QString, box);
  QFETCH(QString, good);
  QFETCH(QString, bad);
  QFETCH(QString, how);
  QFETCH(QString, message);
  BrowseTo(WriteQuadScene(folder_->path()));  // so that a run, were one started, would show
  FastMode()->setChecked(false);              // so that Bounces and Albedo take input
  dialog_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
  QLineEdit* edit = Control<QLineEdit>(qPrintable(box));
  TypeAndLeave(edit, good);
  QCOMPARE(edit->text(), good);

  if (how == QStringLiteral("tab")) {
    TypeAndLeave(edit, bad);
  } else if (how == QStringLiteral("click")) {
    edit->setFocus();
    edit->setText(bad);
    QTest::mouseClick(Compute(), Qt::LeftButton);
  } else {
    Compute()->setFocus();
    edit->setText(bad);
    QTest::mouseClick(Compute(), Qt::LeftButton);
  }
  QCOMPARE(edit->text(), good);
  QVERIFY(!dialog_->IsComputing());
  QCOMPARE(Compute()->text(), QStringLiteral("Compute PRT"));
  QCoreApplication::processEvents();  // the message box is shown from the event loop
  QCOMPARE(warnings_, QStringList(message));
  warnings_.clear();
  QCOMPARE(Log()->toPlainText(), QString());
  QCOMPARE(QDir(folder_->path()).entryList(QDir::Files).size(), 2);  // the scene and the mesh
}

void VellordinDlgTest::settingsReachTheFiles() {
  const QString scene = WriteQuadScene(folder_->path());
  BrowseTo(scene);
  // The path box edited afterwards: the bake still belongs to the scene that was loaded.
  ScenePath()->setText(folder_->filePath(QStringLiteral("other.scene")));
  dialog_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
  TypeAndLeave(Bands(), QStringLiteral("2"));
  Format()->setCurrentIndex(Format()->findText(QStringLiteral(".npy floats")));
  QVERIFY(Bake());

  const QString npy = folder_->filePath(QStringLiteral("quad.npy"));
  const QString manifest = folder_->filePath(QStringLiteral("scene.bake.json"));
  QCOMPARE(LogLines().last(), QStringLiteral("Task complete."));
  QVERIFY(LogLines().contains(QStringLiteral("Wrote %1 (6 records of 4 floats).").arg(npy)));
  QVERIFY(!QFileInfo::exists(folder_->filePath(QStringLiteral("quad.shc"))));

  // The .npy file: its header names float32 and 6 x 4, and then come exactly the records.
  const QByteArray bytes = ReadFile(npy);
  QVERIFY(bytes.startsWith("\x93NUMPY\x01\x00"));
  const int headerEnd =
      10 + static_cast<unsigned char>(bytes[8]) + 256 * static_cast<unsigned char>(bytes[9]);
  const QByteArray header = bytes.left(headerEnd);
  QVERIFY2(header.contains("'descr': '<f4'") && header.contains("'shape': (6, 4)"),
           header.constData());
  QCOMPARE(bytes.size(), headerEnd + 6 * 4 * 4);

  const QJsonObject json = ReadJson(manifest);
  QCOMPARE(json[QStringLiteral("scene")].toString(), scene);
  const QJsonObject options = json[QStringLiteral("options")].toObject();
  QCOMPARE(options[QStringLiteral("seed")].toInteger(), qint64{kSeed});
  QVERIFY(options[QStringLiteral("seedFromClock")].toBool());
  QCOMPARE(options[QStringLiteral("bands")].toInt(), 2);
  QCOMPARE(options[QStringLiteral("samples")].toInt(), 2500);
  QCOMPARE(options[QStringLiteral("format")].toString(), QStringLiteral("npy"));
  QCOMPARE(options[QStringLiteral("precision")].toString(), QStringLiteral("float32"));
  const QJsonArray meshes = json[QStringLiteral("meshes")].toArray();
  QCOMPARE(meshes.size(), 1);
  QCOMPARE(meshes[0][QStringLiteral("output")].toString(), npy);
  QCOMPARE(
      meshes[0][QStringLiteral("outputSha256")].toString(),
      QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
  QVERIFY(!QFileInfo::exists(folder_->filePath(QStringLiteral("other.bake.json"))));

  // Self-shadowing, with Fast mode off, reaches the bake too.
  FastMode()->setChecked(false);
  SelfShadow()->setChecked(true);
  QVERIFY(Bake());
  QCOMPARE(ReadJson(manifest)[QStringLiteral("options")].toObject()[QStringLiteral("mode")],
           QStringLiteral("self-shadowed"));
}

void VellordinDlgTest::bouncesAndAlbedoReachTheBake() {
  BrowseTo(WriteQuadScene(folder_->path()));
  FastMode()->setChecked(false);
  dialog_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
  TypeAndLeave(Bounces(), QStringLiteral("1"));
  TypeAndLeave(Albedo(), QStringLiteral(" 0.80"));
  QCOMPARE(Albedo()->text(), QStringLiteral("0.8"));
  QVERIFY(Bake());

  QVERIFY2(LogLines().contains(QStringLiteral("Computing bounce 1 of 1...")),
           qPrintable(Log()->toPlainText()));
  QCOMPARE(LogLines().last(), QStringLiteral("Task complete."));
  const QJsonObject options =
      ReadJson(folder_->filePath(QStringLiteral("scene.bake.json")))[QStringLiteral("options")]
          .toObject();
  QCOMPARE(options[QStringLiteral("mode")].toString(), QStringLiteral("shadowed"));
  QCOMPARE(options[QStringLiteral("bounces")].toInt(), 1);
  QCOMPARE(options[QStringLiteral("albedo")].toDouble(), 0.8);
  QCOMPARE(options[QStringLiteral("faces")].toString(), QStringLiteral("quads"));
}

void VellordinDlgTest::colourAndMaterialsReachTheBake() {
  // A floor and a red wall standing on it, facing each other: light bounces between them.
  const QString floorObj = folder_->filePath(QStringLiteral("floor.obj"));
  WriteFile(floorObj,
            "v -10 -10 -1\nv 10 -10 -1\nv 10 10 -1\nv -10 10 -1\n"
            "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\nf 1/1/1 2/2/1 3/3/1 4/4/1\n");
  const QByteArray wall =
      "v 2 -10 -1\nv 2 10 -1\nv 2 10 5\nv 2 -10 5\n"
      "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn -1 0 0\nf 1/1/1 4/4/1 3/3/1 2/2/1\n";
  const QString wallObj = folder_->filePath(QStringLiteral("wall.obj"));
  WriteFile(wallObj, "mtllib wall.mtl\nusemtl red\n" + wall);
  const QString mtl = folder_->filePath(QStringLiteral("wall.mtl"));
  WriteFile(mtl, "newmtl red\nKd 0.8 0.1 0.1\n");
  const QString scene = folder_->filePath(QStringLiteral("scene.txt"));
  WriteFile(scene, "\"" + QFile::encodeName(floorObj) + "\" \"floor\"\n\"" +
                       QFile::encodeName(wallObj) + "\" \"wall\"\n");
  const QString floorShc = folder_->filePath(QStringLiteral("floor.shc"));
  const QString manifest = folder_->filePath(QStringLiteral("scene.bake.json"));
  const auto options = [&] { return ReadJson(manifest)[QStringLiteral("options")].toObject(); };
  constexpr qint64 kGreyBytes = 6 * 16 * 8;

  BrowseTo(scene);
  QVERIFY2(g_currentScene, qPrintable(Log()->toPlainText()));
  QVERIFY(!g_currentScene->meshes[1]->albedo);  // materials are read only when asked for
  FastMode()->setChecked(false);
  dialog_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
  TypeAndLeave(Bounces(), QStringLiteral("1"));

  // (what is typed, what the box shows, the file's bytes, the manifest's albedoColour)
  struct Case {
    QString typed;
    QString shown;
    qint64 bytes;
    QJsonValue colour;
  };
  const Case cases[] = {
      {QStringLiteral(" 0.9, 0.50 ,.1"), QStringLiteral("0.9,0.5,0.1"), 3 * kGreyBytes,
       QJsonArray{0.9, 0.5, 0.1}},
      // A grey colour is its number: a grey bake, described as one.
      {QStringLiteral("0.3,0.3,0.3"), QStringLiteral("0.3"), kGreyBytes, QJsonValue()},
  };
  for (const Case& c : cases) {
    TypeAndLeave(Albedo(), c.typed);
    QCOMPARE(Albedo()->text(), c.shown);
    QVERIFY(Bake());
    QCOMPARE(LogLines().last(), QStringLiteral("Task complete."));
    QCOMPARE(QFileInfo(floorShc).size(), c.bytes);
    QCOMPARE(options()[QStringLiteral("albedoColour")], c.colour);
    QCOMPARE(options().contains(QStringLiteral("channels")), !c.colour.isNull());
  }
  QCOMPARE(options()[QStringLiteral("albedo")].toDouble(), 0.3);

  // Material colours reads the scene again, with the wall's red: the grey albedo now applies
  // to the floor only, and the bake has three channels.
  Log()->clear();
  QTest::mouseClick(Materials(), Qt::LeftButton);
  QVERIFY2(g_currentScene && g_currentScene->meshes[1]->albedo, qPrintable(Log()->toPlainText()));
  QCOMPARE(Log()->toPlainText(), QString());
  QVERIFY(Bake());
  QCOMPARE(LogLines().last(), QStringLiteral("Task complete."));
  QCOMPARE(QFileInfo(floorShc).size(), 3 * kGreyBytes);
  QVERIFY(options()[QStringLiteral("materials")].toBool());
  QCOMPARE(options()[QStringLiteral("channels")].toInt(), 3);

  // The preview draws the surfaces' own colours: after the same fast bake, the picture with
  // materials differs from the one without.
  FastMode()->setChecked(true);
  QImage pictures[2];
  for (bool materials : {true, false}) {
    Materials()->setChecked(materials);
    QVERIFY(Bake());
    QVERIFY(WaitForPreview());
    pictures[materials ? 1 : 0] = PreviewImage();
  }
  QVERIFY(pictures[0] != pictures[1]);

  // A texture that cannot be read: the load fails naming it, and no scene is loaded.
  WriteFile(mtl, "newmtl red\nKd 0.8 0.1 0.1\nmap_Kd gone.png\n");
  Log()->clear();
  QTest::mouseClick(Materials(), Qt::LeftButton);
  QVERIFY(!g_currentScene);
  QCOMPARE(LogLines().size(), 1);
  QVERIFY2(LogLines()[0].startsWith(QStringLiteral("Unable to load scene file - ")) &&
               LogLines()[0].contains(QStringLiteral("gone.png")),
           qPrintable(LogLines()[0]));
  QTest::mouseClick(Materials(), Qt::LeftButton);
  QVERIFY(g_currentScene);
}

void VellordinDlgTest::faceRuleDecidesWhatLoads() {
  const QString obj = folder_->filePath(QStringLiteral("tri.obj"));
  WriteFile(obj, kTriangleObj);
  const QString scene = folder_->filePath(QStringLiteral("scene.txt"));
  WriteFile(scene, "\"" + QFile::encodeName(obj) + "\" \"tri\"\n");
  const QString refusal = QStringLiteral("Unable to load scene file - ") + obj;

  // With no scene chosen yet, the rule waits for Browse.
  QTest::mouseClick(Faces(), Qt::LeftButton);
  QVERIFY(Faces()->isChecked());
  QVERIFY(!g_currentScene);
  QCOMPARE(Log()->toPlainText(), QString());
  BrowseTo(scene);
  QVERIFY2(g_currentScene, qPrintable(Log()->toPlainText()));
  QCOMPARE(g_currentScene->meshes[0]->vertexCount(), 6u);
  QVERIFY(Bake());
  QCOMPARE(ReadJson(folder_->filePath(QStringLiteral(
               "scene.bake.json")))[QStringLiteral("options")][QStringLiteral("faces")]
               .toString(),
           QStringLiteral("any"));
  Log()->clear();

  // A change of rule reads the chosen scene again, even after the path box was edited.
  ScenePath()->setText(QStringLiteral("typed by hand"));
  QTest::mouseClick(Faces(), Qt::LeftButton);
  QVERIFY(!g_currentScene);
  QCOMPARE(LogLines().size(), 1);
  QVERIFY2(LogLines()[0].startsWith(refusal), qPrintable(LogLines()[0]));
  QCOMPARE(ScenePath()->text(), scene);
  QTest::mouseClick(Faces(), Qt::LeftButton);
  QVERIFY(g_currentScene);
  QCOMPARE(LogLines().size(), 1);
}

// The check boxes that decide how the scene is read read it again; the up axis the user chose
// for it stays, and the bake records it. Browsing to a scene starts from its format's axis.
void VellordinDlgTest::upChoiceSurvivesRereadingTheScene() {
  const QString scene = WriteQuadScene(folder_->path());
  BrowseTo(scene);
  QCOMPARE(Up()->currentText(), QStringLiteral("z"));
  Up()->setCurrentIndex(Up()->findText(QStringLiteral("y")));
  for (QCheckBox* box : {Faces(), Materials()}) {
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY2(g_currentScene, qPrintable(Log()->toPlainText()));
    QCOMPARE(Up()->currentText(), QStringLiteral("y"));
  }
  QVERIFY(Bake());
  // The bake read the scene as read again.
  const QJsonObject options =
      ReadJson(folder_->filePath(QStringLiteral("scene.bake.json")))[QStringLiteral("options")]
          .toObject();
  QCOMPARE(options[QStringLiteral("faces")].toString(), QStringLiteral("any"));
  QCOMPARE(options[QStringLiteral("up")].toString(), QStringLiteral("y"));
  BrowseTo(scene);
  QCOMPARE(Up()->currentText(), QStringLiteral("z"));
}

void VellordinDlgTest::defaultBakeMatchesTheBakerAndSamplesCount() {
  BrowseTo(WriteQuadScene(folder_->path()));
  const QString shc = folder_->filePath(QStringLiteral("quad.shc"));
  const QString manifest = folder_->filePath(QStringLiteral("scene.bake.json"));
  const auto sha256 = [](const QString& path) {
    return QCryptographicHash::hash(ReadFile(path), QCryptographicHash::Sha256).toHex();
  };
  QVERIFY(Bake());
  QCOMPARE(sha256(shc), QByteArray(kQuadShcSha256));
  QCOMPARE(ReadJson(manifest)[QStringLiteral("repeat")].toString(),
           QStringLiteral("vellordin-bake --seed %1 --samples 2500 --bands 4 --format shc "
                          "--threads 0 --manifest %2 %3")
               .arg(kSeed)
               .arg(manifest, folder_->filePath(QStringLiteral("scene.txt"))));

  // The next bake of the session continues the sequence where the last one's draws ended.
  QVERIFY(Bake());
  QCOMPARE(ReadJson(manifest)[QStringLiteral("options")][QStringLiteral("seed")].toInteger(),
           qint64{vellordin::SeedAfterSampleSet(kSeed, 2500)});

  // The same seed with 30 x 30 samples: the same layout, other coefficients.
  dialog_->SetSeed(kSeed);
  dialog_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
  TypeAndLeave(Samples(), QStringLiteral("900"));
  QVERIFY(Bake());
  QCOMPARE(LogLines().last(), QStringLiteral("Task complete."));
  QCOMPARE(QFileInfo(shc).size(), kQuadCoefficientBytes);
  QVERIFY(sha256(shc) != QByteArray(kQuadShcSha256));
  const QJsonObject options = ReadJson(manifest)[QStringLiteral("options")].toObject();
  QCOMPARE(options[QStringLiteral("samples")].toInt(), 900);
  QCOMPARE(options[QStringLiteral("seed")].toInteger(), qint64{kSeed});

  // An OBJ scene loads as z-up; choosing y up is recorded and changes no coefficient.
  QCOMPARE(Up()->currentText(), QStringLiteral("z"));
  QCOMPARE(options[QStringLiteral("up")].toString(), QStringLiteral("z"));
  const QByteArray before = sha256(shc);
  Up()->setCurrentIndex(Up()->findText(QStringLiteral("y")));
  dialog_->SetSeed(kSeed);
  QVERIFY(Bake());
  QCOMPARE(sha256(shc), before);
  QCOMPARE(ReadJson(manifest)[QStringLiteral("options")][QStringLiteral("up")].toString(),
           QStringLiteral("y"));
}

// The scene's folder refuses the manifest (a folder holds its name, which no one can replace
// with a file): the coefficient files are written, so the run completes, and the log says
// the manifest is missing and why.
void VellordinDlgTest::refusedManifestLeavesTheBakeComplete() {
  const QString scene = WriteQuadScene(folder_->path());
  const QString manifest = folder_->filePath(QStringLiteral("scene.bake.json"));
  QVERIFY(QDir().mkpath(manifest + QStringLiteral("/taken")));
  BrowseTo(scene);
  QVERIFY(Bake());
  const QStringList lines = LogLines();
  QVERIFY2(lines.size() >= 3, qPrintable(lines.join(QLatin1Char('\n'))));
  const QString unable = QStringLiteral("Unable to write bake manifest %1 - ").arg(manifest);
  QVERIFY2(
      lines[lines.size() - 3].startsWith(unable) && lines[lines.size() - 3].size() > unable.size(),
      qPrintable(lines[lines.size() - 3]));
  QCOMPARE(lines.mid(lines.size() - 2),
           QStringList({QStringLiteral("Every coefficient file was written; only the bake "
                                       "manifest, a record of this run, was not."),
                        QStringLiteral("Task complete.")}));
  QCOMPARE(QFileInfo(folder_->filePath(QStringLiteral("quad.shc"))).size(), kQuadCoefficientBytes);
  QVERIFY(WaitForPreview());
  QVERIFY(Preview()->HasScene());
}

void VellordinDlgTest::manifestPathFor_data() {
  QTest::addColumn<QString>("scene");
  QTest::addColumn<QString>("manifest");
  QTest::newRow("extension replaced") << "/data/example.scene"
                                      << "/data/example.bake.json";
  QTest::newRow("last extension only") << "/data/level.1.txt"
                                       << "/data/level.1.bake.json";
  QTest::newRow("no extension") << "/data/example"
                                << "/data/example.bake.json";
  QTest::newRow("dot in a folder only") << "/data.v2/example"
                                        << "/data.v2/example.bake.json";
  QTest::newRow("hidden file") << "/data/.scene"
                               << "/data/.scene.bake.json";
  QTest::newRow("relative") << "example.scene"
                            << "example.bake.json";
}

void VellordinDlgTest::manifestPathFor() {
  QFETCH(QString, scene);
  QFETCH(QString, manifest);
  QCOMPARE(CVellordinDlg::ManifestPathFor(scene), manifest);
}

void VellordinDlgTest::browseCancelChangesNothing() {
  BrowseTo(WriteQuadScene(folder_->path()));
  const vellordin::Scene* loaded = g_currentScene.get();
  QVERIFY(loaded != nullptr);
  ScenePath()->setText(QStringLiteral("typed by hand"));

  BrowseTo(QString());
  QCOMPARE(ScenePath()->text(), QStringLiteral("typed by hand"));
  QCOMPARE(g_currentScene.get(), loaded);
  QCOMPARE(Log()->toPlainText(), QString());
}

void VellordinDlgTest::browseReadsTheFileAnew() {
  const QString scene = WriteQuadScene(folder_->path());
  BrowseTo(scene);
  QVERIFY(g_currentScene);
  QCOMPARE(g_currentScene->meshes[0]->vertexCount(), 6u);

  // The same file again, after its mesh gained a face on disk: the new scene replaces the old.
  WriteFile(folder_->filePath(QStringLiteral("quad.obj")),
            QByteArray(kQuadObj) + "f 1/1/1 2/2/1 3/3/1 4/4/1\n");
  BrowseTo(scene);
  QVERIFY(g_currentScene);
  QCOMPARE(g_currentScene->meshes.size(), std::size_t{1});
  QCOMPARE(g_currentScene->meshes[0]->vertexCount(), 12u);
}

void VellordinDlgTest::failingLoad_data() {
  QTest::addColumn<QByteArray>("contents");  // null: no file at all
  QTest::addColumn<QString>("where");        // what the reason must name after the path
  QTest::newRow("file missing") << QByteArray() << QString();
  QTest::newRow("line without quotes") << QByteArray("no quotes here\n") << QStringLiteral(":1");
  QTest::newRow("second line cut short")
      << QByteArray("\"a.obj\" \"a\"\n\"b.obj\n") << QStringLiteral(":2");
}

void VellordinDlgTest::failingLoad() {
  QFETCH(QByteArray, contents);
  QFETCH(QString, where);
  // A good scene first: a failing Browse must not leave it current.
  BrowseTo(WriteQuadScene(folder_->path()));
  QVERIFY(g_currentScene);

  const QString bad = folder_->filePath(QStringLiteral("bad scene.txt"));
  if (!contents.isNull()) WriteFile(bad, contents);
  BrowseTo(bad);
  QVERIFY(!g_currentScene);
  const QStringList lines = LogLines();
  QCOMPARE(lines.size(), 1);
  QVERIFY2(lines[0].startsWith(QStringLiteral("Unable to load scene file - ") + bad + where),
           qPrintable(lines[0]));

  QSignalSpy finished(dialog_.get(), &CVellordinDlg::computationFinished);
  QTest::mouseClick(Compute(), Qt::LeftButton);
  QVERIFY(WaitForRunEnd(finished));
  QCOMPARE(LogLines().last(), QStringLiteral("Unable to proceed - scene file not loaded."));
}

void VellordinDlgTest::loadWarningsAreLogged() {
  const QString missing = folder_->filePath(QStringLiteral("gone.obj"));
  const QString scene = folder_->filePath(QStringLiteral("scene.txt"));
  WriteFile(scene, "\"" + QFile::encodeName(missing) + "\" \"gone\"\n");
  BrowseTo(scene);
  QVERIFY(g_currentScene);
  const QStringList lines = LogLines();
  QCOMPARE(lines.size(), 1);
  QVERIFY2(lines[0].startsWith(QStringLiteral("Warning - ")) && lines[0].contains(missing),
           qPrintable(lines[0]));
}

void VellordinDlgTest::wholeLongPathIsUsed() {
  // Five nested folders of 240 characters: a path far beyond 1023 characters.
  QString folder = folder_->path();
  for (int depth = 0; depth < 5; ++depth) {
    folder += QLatin1Char('/') + QString(240, QLatin1Char(static_cast<char>('a' + depth)));
    QVERIFY(QDir().mkdir(folder));
  }
  const QString scene = WriteQuadScene(folder);
  QVERIFY(scene.size() > 1200);
  BrowseTo(scene);
  QCOMPARE(ScenePath()->text(), scene);
  QVERIFY2(g_currentScene, qPrintable(Log()->toPlainText()));
  QCOMPARE(g_currentScene->meshes.size(), std::size_t{1});
  QCOMPARE(g_currentScene->meshes[0]->vertexCount(), 6u);
}

void VellordinDlgTest::buttonsDuringRun() {
  BrowseTo(WriteQuadScene(folder_->path()));
  const vellordin::Scene* loaded = g_currentScene.get();
  QSignalSpy finished(dialog_.get(), &CVellordinDlg::computationFinished);
  QTest::mouseClick(Compute(), Qt::LeftButton);

  // The task cannot get past its first host call until this thread handles events again,
  // so the run is certainly under way here.
  QVERIFY(dialog_->IsComputing());
  QVERIFY(!Browse()->isEnabled());
  QCOMPARE(Compute()->text(), QStringLiteral("Cancel"));
  QVERIFY(Compute()->isEnabled());
  QVERIFY(FastMode()->isEnabled());
  QVERIFY(!Faces()->isEnabled());  // it would load another scene under the run
  QVERIFY(!Materials()->isEnabled());
  // The task writes the records: the preview draws nothing while it runs.
  QVERIFY(!Light()->isEnabled());
  QVERIFY(!Preview()->isEnabled());
  int chooserCalls = 0;
  dialog_->SetFileChooser([&chooserCalls](QWidget*) {
    ++chooserCalls;
    return QString();
  });
  dialog_->OnBrowse();  // even a direct call leaves the scene alone
  QCOMPARE(chooserCalls, 0);
  QCOMPARE(g_currentScene.get(), loaded);

  QVERIFY(WaitForRunEnd(finished));
  QVERIFY(!dialog_->IsComputing());
  QVERIFY(Browse()->isEnabled());
  QVERIFY(Faces()->isEnabled());
  QVERIFY(Materials()->isEnabled());
  QVERIFY(Light()->isEnabled());
  QVERIFY(Preview()->isEnabled());
  QCOMPARE(Compute()->text(), QStringLiteral("Compute PRT"));
  QCOMPARE(LogLines().last(), QStringLiteral("Task complete."));
}

void VellordinDlgTest::cancelRun() {
  BrowseTo(WriteQuadScene(folder_->path()));
  QSignalSpy finished(dialog_.get(), &CVellordinDlg::computationFinished);
  QTest::mouseClick(Compute(), Qt::LeftButton);
  QTest::mouseClick(Compute(), Qt::LeftButton);  // now reads "Cancel"
  QVERIFY(WaitForRunEnd(finished));

  QCOMPARE(LogLines().last(), QStringLiteral("Task cancelled."));
  QVERIFY(!LogLines().contains(QStringLiteral("Task complete.")));
  QVERIFY(!QFileInfo::exists(folder_->filePath(QStringLiteral("quad.shc"))));
  QVERIFY(!QFileInfo::exists(folder_->filePath(QStringLiteral("scene.bake.json"))));
  QVERIFY(Browse()->isEnabled());
  QCOMPARE(Compute()->text(), QStringLiteral("Compute PRT"));

  // The next run is a normal one.
  finished.clear();
  QTest::mouseClick(Compute(), Qt::LeftButton);
  QVERIFY(WaitForRunEnd(finished));
  QCOMPARE(LogLines().last(), QStringLiteral("Task complete."));
  QVERIFY(QFileInfo::exists(folder_->filePath(QStringLiteral("quad.shc"))));
}

void VellordinDlgTest::closeDuringRun() {
  BrowseTo(WriteQuadScene(folder_->path()));
  QTest::mouseClick(Compute(), Qt::LeftButton);
  QVERIFY(dialog_->IsComputing());

  // The task is blocked in a host call when the window closes: close must neither deadlock
  // nor let the task touch the controls afterwards.
  dialog_->close();
  QVERIFY(!dialog_->isVisible());
  QVERIFY(!dialog_->IsComputing());
  QCOMPARE(dialog_->result(), int(QDialog::Rejected));
  QCOMPARE(Log()->toPlainText(), QString());
  QCOMPARE(Eta()->text(), QString());
  QVERIFY(!QFileInfo::exists(folder_->filePath(QStringLiteral("quad.shc"))));
}

void VellordinDlgTest::destroyDuringRun() {
  BrowseTo(WriteQuadScene(folder_->path()));
  QTest::mouseClick(Compute(), Qt::LeftButton);
  QVERIFY(dialog_->IsComputing());
  dialog_.reset();  // the destructor cancels and waits, with the controls still alive
  QVERIFY(!QFileInfo::exists(folder_->filePath(QStringLiteral("quad.shc"))));
}

void VellordinDlgTest::appendLogGoesToTheEnd() {
  dialog_->AppendLog("first line\r\n");
  // The user selects the start of the log and clicks into it: later lines still go last.
  QTextCursor selection(Log()->document());
  selection.movePosition(QTextCursor::Start);
  selection.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
  Log()->setTextCursor(selection);
  dialog_->AppendLog("second line\r\n");
  QCOMPARE(Log()->toPlainText(), QStringLiteral("first line\nsecond line\n"));
  QCOMPARE(Log()->textCursor().selectedText(), QStringLiteral("first "));
  QCOMPARE(Log()->document()->blockCount(), 3);  // two lines and the empty one after them

  for (int i = 0; i < 200; ++i) dialog_->AppendLog("more\r\n");
  QScrollBar* bar = Log()->verticalScrollBar();
  QVERIFY(bar->maximum() > 0);
  QCOMPARE(bar->value(), bar->maximum());
}

void VellordinDlgTest::hostOperationsFollowTheControls() {
  dialog_->SetEtaText("ETA: 0 hours, 1 minutes, 5 seconds.\n");
  QCOMPARE(Eta()->text(), QStringLiteral("ETA: 0 hours, 1 minutes, 5 seconds."));
  dialog_->SetProgressPosition(42);
  QCOMPARE(Progress()->value(), 42);
  QVERIFY(dialog_->IsFastModeChecked());
  QTest::mouseClick(FastMode(), Qt::LeftButton);
  QVERIFY(!FastMode()->isChecked());
  QVERIFY(!dialog_->IsFastModeChecked());
}

void VellordinDlgTest::aboutBoxOpensAndCloses_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("OK button") << QStringLiteral("ok");
  QTest::newRow("Enter") << QStringLiteral("enter");
  QTest::newRow("Escape") << QStringLiteral("escape");
  QTest::newRow("close box") << QStringLiteral("close");
}

void VellordinDlgTest::aboutBoxOpensAndCloses() {
  QFETCH(QString, how);
  bool seen = false;
  QTimer::singleShot(0, this, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    // Should a check fail, the box must still close so that the test ends.
    const auto closeLeftOpen = qScopeGuard([modal] {
      if (modal != nullptr && modal->isVisible()) modal->close();
    });
    auto* about = qobject_cast<CAboutDlg*>(modal);
    QVERIFY(about != nullptr);
    seen = true;
    QCOMPARE(about->windowTitle(), QStringLiteral("About Vellordin"));
    QCOMPARE(about->parentWidget(), static_cast<QWidget*>(dialog_.get()));
    auto* ok = about->findChild<QPushButton*>(QStringLiteral("IDOK"));
    QVERIFY(ok != nullptr);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QCOMPARE(about->focusWidget(), ok);
    auto* icon = about->findChild<QLabel*>(QStringLiteral("IDR_MAINFRAME"));
    QVERIFY(icon != nullptr && !icon->pixmap().isNull());
    bool versionShown = false;
    for (QLabel* label : about->findChildren<QLabel*>()) {
      if (label->text() == QStringLiteral("Vellordin, Version 1.0")) {
        versionShown = label->textFormat() == Qt::PlainText;
      }
    }
    QVERIFY(versionShown);
    if (how == QStringLiteral("ok")) QTest::mouseClick(ok, Qt::LeftButton);
    if (how == QStringLiteral("enter")) QTest::keyClick(ok, Qt::Key_Return);
    if (how == QStringLiteral("escape")) QTest::keyClick(about, Qt::Key_Escape);
    if (how == QStringLiteral("close")) about->close();
  });
  dialog_->OnAbout();
  QVERIFY(seen);
  QVERIFY(dialog_->isVisible());
  QCOMPARE(Log()->toPlainText(), QString());
  QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(nullptr));
}

void VellordinDlgTest::aboutItemInContextMenuWithF1() {
  QCOMPARE(dialog_->contextMenuPolicy(), Qt::ActionsContextMenu);
  QAction* about = nullptr;
  for (QAction* action : dialog_->actions()) {
    if (action->text() == QStringLiteral("&About Vellordin...")) about = action;
  }
  QVERIFY(about != nullptr);
  QCOMPARE(about->shortcut(), QKeySequence(Qt::Key_F1));

  dialog_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
  QString opened;
  QTimer::singleShot(0, this, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      opened = modal->windowTitle();
      modal->close();
    }
  });
  QTest::keyClick(dialog_.get(), Qt::Key_F1);
  QCOMPARE(opened, QStringLiteral("About Vellordin"));
}

void VellordinDlgTest::previewAfterBakeFollowsDragAndLight() {
  BrowseTo(WriteQuadScene(folder_->path()));
  QVERIFY(ShowsPlaceholder());  // nothing baked yet
  QVERIFY(Bake());
  QVERIFY(WaitForPreview());
  QImage shown = PreviewImage();
  QVERIFY(!IsUniform(shown));
  QCOMPARE(shown.size(), Preview()->contentsRect().size() * Preview()->devicePixelRatio());

  // Sideways the light turns about the vertical, up and down the camera tilts: new pictures.
  struct Step {
    QPoint by;
    bool turns;
    bool tilts;
  };
  for (const Step& step : {Step{{60, 0}, true, false}, Step{{0, -40}, false, true}}) {
    const double turn = Preview()->lightTurnDegrees();
    const double elevation = Preview()->elevationDegrees();
    Drag(step.by);
    QCOMPARE(Preview()->lightTurnDegrees() != turn, step.turns);
    QCOMPARE(Preview()->elevationDegrees() != elevation, step.tilts);
    QVERIFY(WaitForPreview());
    QVERIFY(PreviewImage() != shown);
    shown = PreviewImage();
  }

  Light()->setCurrentIndex(Light()->findText(QStringLiteral("grace-cathedral")));
  QVERIFY(WaitForPreview());
  QVERIFY(PreviewImage() != shown);
  QCOMPARE(Log()->toPlainText().count(QStringLiteral("Task complete.")), 1);
}

// A floor of two triangles under a lid: the lid's shadow lies inside the floor's triangles, so
// the per-vertex bake cannot show it and the texel bake can. Texels change no coefficient file,
// and a scene browsed again with Texels chosen shows the textures written beside it.
void VellordinDlgTest::texelBakeShowsAShadowInsideATriangle() {
  const QString folder = folder_->path();
  WriteFile(folder + QStringLiteral("/floor.obj"),
            "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
            "vn 0 0 1\nf 1/1/1 2/2/1 3/3/1 4/4/1\n");
  WriteFile(folder + QStringLiteral("/lid.obj"),
            "v -0.3 -0.3 0.4\nv 0.3 -0.3 0.4\nv 0.3 0.3 0.4\nv -0.3 0.3 0.4\nvt 0 0\nvt 1 0\n"
            "vt 1 1\nvt 0 1\nvn 0 0 1\nf 1/1/1 2/2/1 3/3/1 4/4/1\n");
  const QString scene = folder + QStringLiteral("/pair.scene");
  WriteFile(scene, "\"" + QFile::encodeName(folder) + "/floor.obj\" \"floor\"\n\"" +
                       QFile::encodeName(folder) + "/lid.obj\" \"lid\"\n");
  const QString texture = folder + QStringLiteral("/floor.texels.exr");
  BrowseTo(scene);
  FastMode()->setChecked(false);
  TypeAndLeave(Samples(), QStringLiteral("400"));

  QVERIFY(Bake());
  QVERIFY(WaitForPreview());
  const QImage perVertex = PreviewImage();
  const QByteArray coefficients = ReadFile(folder + QStringLiteral("/floor.shc"));
  QVERIFY(!coefficients.isEmpty());
  QVERIFY(!QFileInfo::exists(texture));

  dialog_->SetSeed(kSeed);
  Texels()->setCurrentIndex(Texels()->findData(64));
  QVERIFY(Bake());
  QVERIFY(LogLines().filter(QStringLiteral("floor.texels.exr (64x64 texels")).size() == 1);
  QVERIFY(QFileInfo::exists(texture));
  QVERIFY(WaitForPreview());
  const QImage perTexel = PreviewImage();
  QCOMPARE(perTexel.size(), perVertex.size());
  QVERIFY(perTexel != perVertex);
  QCOMPARE(ReadFile(folder + QStringLiteral("/floor.shc")), coefficients);

  // Browsed again: the textures beside the meshes are drawn while Texels is chosen.
  BrowseTo(scene);
  QVERIFY(WaitForPreview());
  QCOMPARE(PreviewImage(), perTexel);
  Texels()->setCurrentIndex(0);
  BrowseTo(scene);
  QVERIFY(WaitForPreview());
  QCOMPARE(PreviewImage(), perVertex);
}

void VellordinDlgTest::previewOfFilesMatchesPreviewOfBake_data() {
  QTest::addColumn<QString>("format");
  QTest::addColumn<QString>("bands");
  QTest::newRow(".shc doubles, 4 bands") << ".shc doubles"
                                         << "4";
  QTest::newRow(".shc floats, 2 bands") << ".shc floats"
                                        << "2";
  QTest::newRow(".npy doubles, 3 bands") << ".npy doubles"
                                         << "3";
  QTest::newRow(".npy floats, 1 band") << ".npy floats"
                                       << "1";
}

void VellordinDlgTest::previewOfFilesMatchesPreviewOfBake() {
  QFETCH(QString, format);
  QFETCH(QString, bands);
  // Shadowed, so that the bake may fill coefficients past the bands it writes.
  FastMode()->setChecked(false);
  dialog_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
  TypeAndLeave(Bands(), bands);
  Format()->setCurrentIndex(Format()->findText(format));
  const QString scene = WriteQuadScene(folder_->path());
  BrowseTo(scene);
  QVERIFY(Bake());
  QVERIFY(WaitForPreview());
  const QImage baked = PreviewImage();

  // Read back from the files, the picture is the same to the bit: the preview after a bake
  // shows what was written, not what the engine held.
  BrowseTo(scene);
  QVERIFY2(WaitForPreview(), qPrintable(Log()->toPlainText()));
  QCOMPARE(PreviewImage(), baked);
}

void VellordinDlgTest::browseShowsPreviewOnlyWhenFilesFit_data() {
  QTest::addColumn<QByteArray>("shc");  // null: no file
  QTest::addColumn<bool>("shown");
  QTest::newRow("no coefficient file") << QByteArray() << false;
  QTest::newRow("16 doubles per record") << TransferRecords<double>(6, 16) << true;
  QTest::newRow("4 floats per record") << TransferRecords<float>(6, 4) << true;
  QTest::newRow("a record short") << TransferRecords<double>(5, 16) << false;
  QTest::newRow("empty file") << QByteArray("") << false;
}

void VellordinDlgTest::browseShowsPreviewOnlyWhenFilesFit() {
  QFETCH(QByteArray, shc);
  QFETCH(bool, shown);
  const QString scene = WriteQuadScene(folder_->path());
  if (!shc.isNull()) WriteFile(folder_->filePath(QStringLiteral("quad.shc")), shc);
  BrowseTo(scene);
  QVERIFY(g_currentScene);
  if (shown) {
    QVERIFY(WaitForPreview());
    QVERIFY(!IsUniform(PreviewImage()));
  } else {
    QVERIFY(ShowsPlaceholder());
  }
  // Files that do not fit are no error: the next bake replaces them.
  QCOMPARE(Log()->toPlainText(), QString());
}

void VellordinDlgTest::unfinishedRunLeavesNoPreview() {
  const QString scene = WriteQuadScene(folder_->path());
  WriteFile(folder_->filePath(QStringLiteral("quad.shc")), TransferRecords<double>(6, 16));
  BrowseTo(scene);
  QVERIFY(WaitForPreview());
  const QImage before = PreviewImage();

  // During the run the last picture stays, frozen; a cancelled run leaves records and files
  // that may not agree, so no picture at all.
  QSignalSpy finished(dialog_.get(), &CVellordinDlg::computationFinished);
  QTest::mouseClick(Compute(), Qt::LeftButton);
  QCOMPARE(PreviewImage(), before);
  QTest::mouseClick(Compute(), Qt::LeftButton);
  QVERIFY(WaitForRunEnd(finished));
  QCOMPARE(LogLines().last(), QStringLiteral("Task cancelled."));
  QVERIFY(ShowsPlaceholder());
  QVERIFY(Preview()->isEnabled() && Light()->isEnabled());
}

void VellordinDlgTest::closeDuringRender() {
  WriteFile(folder_->filePath(QStringLiteral("quad.shc")), TransferRecords<double>(6, 16));
  BrowseTo(WriteQuadScene(folder_->path()));
  QVERIFY(WaitForPreview());
  // Frames come back through the event loop, so these are still being drawn or waiting when
  // the window closes and goes: neither may reach the pane afterwards.
  Drag({30, 10});
  Light()->setCurrentIndex(Light()->findText(QStringLiteral("sky")));
  QVERIFY(!Preview()->IsUpToDate());
  dialog_->close();
  dialog_.reset();
  QCoreApplication::processEvents();
}

QTEST_MAIN(VellordinDlgTest)
#include "vellordin_dlg_test.moc"
