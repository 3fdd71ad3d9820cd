#pragma once

#include <QDialog>

namespace vellordin {

// "About Vellordin": the icon, the name and version, and OK. Every way out only closes it.
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace vellordin
