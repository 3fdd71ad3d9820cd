#pragma once

#include <QDialog>
#include <QString>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "app/compute_task.h"

class QAction;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace vellordin {

// The program's one window: pick a scene file, start or cancel a computation and follow it.
// The dialog is the compute task's host; the task calls the host operations from its own
// thread and each is carried out on the interface thread while the task waits.
class CVellordinDlg : public QDialog, public ComputeHost {
  Q_OBJECT

 public:
  // Returns the chosen file's path, or an empty text when the user cancelled.
  using FileChooser = std::function<QString(QWidget* parent)>;

  explicit CVellordinDlg(QWidget* parent = nullptr);
  ~CVellordinDlg() override;

  void OnBrowse();
  // Starts a computation on its own thread, or cancels the one under way.
  void OnCompute();
  void OnAbout();

  // ComputeHost; callable from any thread.
  void SetProgressPosition(int percent) override;
  void SetEtaText(const std::string& text) override;
  void AppendLog(const std::string& text) override;
  bool IsFastModeChecked() override;

  bool IsComputing() const { return worker_.joinable(); }
  // Replaces the file dialog, so tests can choose a file without one.
  void SetFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }

 signals:
  // Emitted on the interface thread once a computation has ended and the buttons are back.
  void computationFinished();

 public slots:
  void done(int result) override;

 private:
  void CreateControls();
  void OnComputationEnded();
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
  QLineEdit* m_editBands = nullptr;
  QLineEdit* m_editSamples = nullptr;
  QLineEdit* m_editEta = nullptr;
  QAction* m_actionAbout = nullptr;

  FileChooser fileChooser_;
  std::jthread worker_;
  // Set once the window is going away: from then on the task's host calls return at once
  // without touching a widget, so the task can run to its end while the window waits for it.
  std::atomic<bool> closing_{false};
  bool workerEnded_ = false;  // interface thread only
  bool stopping_ = false;     // interface thread only
};

}  // namespace vellordin
