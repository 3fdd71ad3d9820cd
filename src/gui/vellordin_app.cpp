#include "vellordin_app.h"

#include <QApplication>
#include <QIcon>

#include "engine/sample_set.h"
#include "vellordin_dlg.h"

namespace vellordin {

CVellordinApp theApp;

CVellordinApp::CVellordinApp() : startSeed_(ClockSeed()) {}

int CVellordinApp::InitInstance(const char* programPath) {
  // Qt reads options such as -style from the command line; the program takes none, so it
  // sees only its own path and every argument the user gave has no effect.
  int argc = 1;
  char* argv[] = {const_cast<char*>(programPath), nullptr};
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vellordin"));
  QApplication::setApplicationVersion(QStringLiteral(VELLORDIN_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("vellordin"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/vellordin.png")));

  CVellordinDlg dialog;
  dialog.SetSeed(startSeed_);
  dialog.exec();
  return 0;
}

}  // namespace vellordin
