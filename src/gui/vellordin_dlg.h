#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/compute_task.h"
#include "output/manifest_reader.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace vellordin {

class PreviewPane;

// The program's one window: pick a scene file, choose what the bake writes, start or cancel a
// computation and follow it, and look at the result relit in the preview pane. The dialog is the
// compute task's host; the task calls the host operations from its own thread and each is carried
// out on the interface thread while the task waits.
class CVellordinDlg : public QDialog, public ComputeHost {
  Q_OBJECT

 public:
  // Returns the chosen file's path, or an empty text when the user cancelled.
  using FileChooser = std::function<QString(QWidget* parent)>;
  // Shows a warning and returns once the user has read it.
  using WarningBox =
      std::function<void(QWidget* parent, const QString& title, const QString& text)>;

  explicit CVellordinDlg(QWidget* parent = nullptr);
  ~CVellordinDlg() override;

  // Chooses a scene file and loads it by the face rule of the Any polygon faces box.
  void OnBrowse();
  // Starts a computation on its own thread, or cancels the one under way.
  void OnCompute();
  void OnAbout();

  // ComputeHost; callable from any thread.
  void SetProgressPosition(int percent) override;
  void SetEtaText(const std::string& text) override;
  void AppendLog(const std::string& text) override;
  bool IsFastModeChecked() override;
  bool IsSelfShadowChecked() override;
  void SetPass(int pass, int passes) override;

  bool IsComputing() const { return worker_.joinable(); }
  // Replaces the file dialog, so tests can choose a file without one.
  void SetFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }
  // Replaces the message box that refuses a bad setting, so tests need not close one.
  void SetWarningBox(WarningBox box) { warningBox_ = std::move(box); }
  // The seed of the next bake (the clock's when the dialog opens). The bakes of one session
  // take successive stretches of one sequence: a bake that drew its sample set hands the
  // generator's state after the draws on to the next one.
  void SetSeed(std::uint32_t seed) { nextSeed_ = seed; }

  // Where Compute writes the bake manifest for a scene file: beside it, its extension
  // replaced by ".bake.json" (example.scene -> example.bake.json).
  static QString ManifestPathFor(const QString& scenePath);

 signals:
  // Emitted on the interface thread once a computation has ended and the buttons are back.
  void computationFinished();

 public slots:
  void done(int result) override;

 protected:
  // Checks a number box when the focus leaves it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A number box whose value is read when Compute is pressed; text that is not an allowed
  // value is refused and the box shows its last good value again.
  struct SettingBox {
    QLineEdit* edit = nullptr;
    double value = 0.0;       // the last good value
    bool wholeNumber = true;  // false: a decimal number such as 0.5
    bool (*allowed)(double) = nullptr;
    QString refusal;  // the message that names the box and the allowed values
    // A colour box also takes three decimal numbers as R,G,B, each allowed; then value is red.
    bool colour = false;
    Rgb rgb{};  // the last good colour: value three times for a single number

    int WholeValue() const { return static_cast<int>(value); }
  };

  void CreateControls();
  std::array<SettingBox*, 4> SettingBoxes() { return {&bands_, &samples_, &bounces_, &albedo_}; }
  // Gives each number box its first value, what it allows and how it refuses the rest, and has
  // it checked as it loses the focus or takes Enter.
  void SetUpSettingBoxes();
  // Loads browsedScenePath_ into g_currentScene by the face rule the dialog shows, logging why
  // when it cannot be loaded. A scene just browsed to takes its format's up axis; one read
  // again because a check box changed how it is read keeps the axis the user chose.
  void LoadBrowsedScene(bool justBrowsed);
  // Takes the box's text as its value, or refuses it; returns whether it was taken.
  bool CommitSetting(SettingBox& box);
  // The message box is shown from the event loop, never inside the focus change that refused
  // the value: a modal box opened there would leave the button that took the focus pressed.
  void QueueWarning(const QString& text);
  void ShowQueuedWarnings();
  ComputeOptions OptionsForRun() const;
  UpAxis ChosenUp() const;
  // What the manifest beside the loaded scene records of its files, for the preview; nothing
  // when there is none or it cannot be read (the files then speak for themselves).
  std::optional<RecordedBake> LoadedSceneManifest() const;
  // Shows the scene just loaded as its files hold it, when it was baked before.
  void PreviewLoadedScene();
  // Shows what a run that has ended computed, or nothing where it did not complete.
  void PreviewRun(ComputeOutcome outcome);
  void OnComputationEnded(ComputeOutcome outcome);
  void OnLightChosen(int index);
  // Cancels a running computation and waits for its thread, handling events meanwhile so
  // that a host call the task is blocked in can complete.
  void StopComputation();
  void RunOnInterfaceThread(const std::function<void()>& apply);

  QPushButton* m_buttonCompute = nullptr;
  QPushButton* m_buttonBrowse = nullptr;
  QLineEdit* m_editScenePath = nullptr;
  QPlainTextEdit* m_editLog = nullptr;
  QProgressBar* m_progress = nullptr;
  QCheckBox* m_checkFastMode = nullptr;
  QCheckBox* m_checkSelfShadow = nullptr;
  QCheckBox* m_checkAnyFaces = nullptr;
  QCheckBox* m_checkMaterials = nullptr;  // read the meshes' materials into their albedo
  QLineEdit* m_editBands = nullptr;
  QLineEdit* m_editSamples = nullptr;
  QLineEdit* m_editBounces = nullptr;
  QLineEdit* m_editAlbedo = nullptr;
  QComboBox* m_comboFormat = nullptr;
  QComboBox* m_comboTexels = nullptr;  // the side of each mesh's texel texture; 0: none
  QLineEdit* m_editEta = nullptr;
  QComboBox* m_comboLight = nullptr;
  QComboBox* m_comboUp = nullptr;  // the scene's up axis: z or y
  PreviewPane* m_preview = nullptr;
  QAction* m_actionAbout = nullptr;

  SettingBox bands_;
  SettingBox samples_;
  SettingBox bounces_;
  SettingBox albedo_;
  // The file the last Browse chose, loaded or not: a change of the face rule reads it again.
  QString browsedScenePath_;
  // The path of the scene Browse loaded into g_currentScene; empty while none is loaded. The
  // path box may since have been edited by hand, so the bake is described from this one.
  QString loadedScenePath_;
  FaceRule loadedFaces_ = FaceRule::kQuads;  // the rule g_currentScene was read by
  bool loadedMaterials_ = false;             // whether its materials were read with it
  OutputOptions runOutput_;  // what the run under way writes, for the preview after it
  bool runTexels_ = false;   // whether it bakes texel textures, which the preview then draws
  int runSamples_ = 0;       // the sample count of the run under way
  std::uint32_t nextSeed_ = ClockSeed();
  // Set from the task's thread once its projection starts, which draws the sample set first.
  std::atomic<bool> runDrewSamples_{false};

  FileChooser fileChooser_;
  WarningBox warningBox_;
  QStringList queuedWarnings_;  // interface thread only
  std::jthread worker_;
  // Set once the window is going away: from then on the task's host calls return at once
  // without touching a widget, so the task can run to its end while the window waits for it.
  std::atomic<bool> closing_{false};
  bool workerEnded_ = false;  // interface thread only
  bool stopping_ = false;     // interface thread only
};

}  // namespace vellordin
