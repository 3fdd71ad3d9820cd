// The dialog as the compute task's host: every call the task makes from its thread is carried
// out on the interface thread while the task waits, and none touches a widget once the window
// is going away.
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>

#include "vellordin_dlg.h"

namespace vellordin {
namespace {

// The task's texts end in CR LF (log) or LF (ETA); the widgets keep lines apart themselves.
QString FromTaskText(const std::string& text) {
  QString converted = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
  converted.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  converted.remove(QLatin1Char('\r'));
  return converted;
}

}  // namespace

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
