// Saves a picture of one X11 window as PNG, for the screenshot script.
//
// Usage: vellordin_grab_window WINDOW_ID OUTPUT.png   (WINDOW_ID decimal, as xdotool prints)
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WINDOW_ID OUTPUT.png\n", argv[0]);
    return 2;
  }
  const WId window = static_cast<WId>(std::strtoull(argv[1], nullptr, 10));
  int qtArgc = 1;
  QGuiApplication application(qtArgc, argv);
  const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(window);
  if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "cannot grab window %s into %s\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
