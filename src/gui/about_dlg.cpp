/*
 * Builds a small fixed-size dialog with an icon, a version line and an OK button, all in the
 * constructor. Positions come from dialog units of the dialog's font, but the icon is sized in
 * pixels, so the text is placed after the icon and moved clear of it.
 */
#include "about_dlg.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "dialog_units.h"

namespace vellordin {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("About Vellordin"));
  // CustomizeWindowHint drops the default title bar hints, so the ones wanted are listed one by
  // one.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  const QIcon icon(QStringLiteral(":/vellordin.png"));
  setWindowIcon(icon);
  const DialogUnits units(font());

  // The icon control takes the size of the icon: the platform's large icon size.
  const int iconSize = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
  auto* iconLabel = new QLabel(this);
  iconLabel->setObjectName(QStringLiteral("IDR_MAINFRAME"));
  iconLabel->setPixmap(icon.pixmap(iconSize, iconSize));
  iconLabel->setGeometry(units.X(14), units.Y(14), iconSize, iconSize);

  // Plain text: every character shows as written, an ampersand included.
  auto* versionLabel = new QLabel(tr("Vellordin, Version 1.0"), this);
  versionLabel->setTextFormat(Qt::PlainText);
  QRect versionRect = units.Rect(42, 14, 114, 8);
  // setLeft keeps the right edge and so narrows the rectangle when it moves; the width is
  // therefore widened to fit the text only afterwards.
  versionRect.setLeft(qMax(versionRect.left(), iconLabel->geometry().right() + units.X(6)));
  versionRect.setWidth(qMax(versionRect.width(), versionLabel->sizeHint().width()));
  versionRect.setHeight(qMax(versionRect.height(), versionLabel->sizeHint().height()));
  versionLabel->setGeometry(versionRect);

  auto* okButton = new QPushButton(tr("OK"), this);
  okButton->setObjectName(QStringLiteral("IDOK"));
  // As the default button, OK also answers Enter.
  okButton->setDefault(true);
  okButton->setGeometry(units.Rect(113, 41, 50, 14));
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);

  setFixedSize(units.X(170), units.Y(62));
  okButton->setFocus(Qt::OtherFocusReason);
}

}  // namespace vellordin
