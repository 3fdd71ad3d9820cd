// The dialog's runs: starting a computation on its own thread with the settings shown, handing
// the interface back when it ends, and stopping it when the window goes away.
#include "vellordin_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <exception>
#include <iterator>

#include "about_dlg.h"
#include "engine/sample_set.h"
#include "format_choices.h"
#include "preview_pane.h"
#include "shell_state.h"

namespace vellordin {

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

void CVellordinDlg::OnComputationEnded(ComputeOutcome outcome) {
  if (worker_.joinable()) worker_.join();
  workerEnded_ = true;
  if (runDrewSamples_) nextSeed_ = SeedAfterSampleSet(nextSeed_, runSamples_);
  m_buttonBrowse->setEnabled(true);
  m_checkAnyFaces->setEnabled(true);
  m_checkMaterials->setEnabled(true);
  m_buttonCompute->setText(tr("Compute PRT"));
  PreviewRun(outcome);
  m_comboLight->setEnabled(true);
  m_comboUp->setEnabled(true);
  m_preview->setEnabled(true);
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

}  // namespace vellordin
