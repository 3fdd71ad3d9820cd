#include "preview_pane.h"

#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "render/camera.h"

namespace vellordin {
namespace {

// Above this the camera would look straight down and the picture spin about its centre.
constexpr double kMaxElevationDegrees = 85.0;
// Degrees of elevation per pixel of vertical drag.
constexpr double kElevationPerPixel = 0.5;

QImage ToQImage(const Image& frame) {
  QImage image(frame.width, frame.height, QImage::Format_RGB888);
  const auto rowBytes = static_cast<std::size_t>(3 * frame.width);
  for (int row = 0; row < frame.height; ++row) {
    std::memcpy(image.scanLine(row), frame.rgb.data() + static_cast<std::size_t>(row) * rowBytes,
                rowBytes);
  }
  return image;
}

}  // namespace

PreviewPane::PreviewPane(QWidget* parent)
    : QLabel(parent),
      elevationDegrees_(CameraSettings{}.elevationDegrees),
      worker_([this](std::uint64_t serial, Image frame) {
        // On the worker thread: the picture is converted here, the pixmap made on the
        // interface thread. Frames posted after the pane has gone are dropped by Qt with it.
        QImage image = frame.rgb.empty() ? QImage() : ToQImage(frame);
        QMetaObject::invokeMethod(
            this, [this, serial, image = std::move(image)] { ShowFrame(serial, image); },
            Qt::QueuedConnection);
      }) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setAlignment(Qt::AlignCenter);
  setWordWrap(true);
  setTextFormat(Qt::PlainText);
  setMargin(0);
  setToolTip(
      tr("Drag sideways to turn the light; drag down to look from higher up, up to look from "
         "lower down."));
  ShowPlaceholder(NothingToShow());
}

PreviewPane::~PreviewPane() = default;

void PreviewPane::SetScene(std::shared_ptr<const PreviewScene> scene) {
  scene_ = std::move(scene);
  firstOfScene_ = requestedSerial_ + 1;
  if (!scene_) {
    shownSerial_ = requestedSerial_;
    ShowPlaceholder(NothingToShow());
    return;
  }
  setCursor(Qt::OpenHandCursor);
  RequestFrame();
}

void PreviewPane::SetLight(const EnvironmentLight& light) {
  light_ = light;
  RequestFrame();
}

void PreviewPane::SetUp(UpAxis up) {
  if (up == up_) return;
  up_ = up;
  RequestFrame();
}

QString PreviewPane::NothingToShow() {
  return tr("No preview: bake the scene or load one whose coefficient files exist");
}

void PreviewPane::ShowPlaceholder(const QString& text) {
  dragging_ = false;
  unsetCursor();
  setText(text);  // clears the picture
}

void PreviewPane::RequestFrame() {
  if (!scene_) return;
  // Counted even while disabled, so that the picture on screen is known to be out of date.
  ++requestedSerial_;
  SendRequest();
}

void PreviewPane::SendRequest() {
  if (!isEnabled()) {
    changedWhileDisabled_ = true;
    return;
  }
  const qreal ratio = devicePixelRatioF();
  const QSize size = contentsRect().size();
  PreviewRequest request;
  request.serial = requestedSerial_;
  request.scene = scene_;
  request.light = LightForUp(light_, up_);
  request.lightTurnDegrees = lightTurnDegrees_;
  request.settings.width = std::max(1, qRound(size.width() * ratio));
  request.settings.height = std::max(1, qRound(size.height() * ratio));
  request.settings.camera.elevationDegrees = elevationDegrees_;
  request.settings.camera.up = up_;
  worker_.Request(std::move(request));
}

void PreviewPane::ShowFrame(std::uint64_t serial, const QImage& frame) {
  if (serial < firstOfScene_ || !scene_) return;
  shownSerial_ = serial;
  if (frame.isNull()) {
    ShowPlaceholder(tr("No preview: the picture could not be drawn"));
  } else {
    QPixmap picture = QPixmap::fromImage(frame);
    picture.setDevicePixelRatio(devicePixelRatioF());
    setPixmap(picture);
  }
  if (serial == requestedSerial_) emit previewUpdated();
}

void PreviewPane::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !scene_) {
    QLabel::mousePressEvent(event);
    return;
  }
  dragging_ = true;
  dragStart_ = event->position().toPoint();
  dragStartTurn_ = lightTurnDegrees_;
  dragStartElevation_ = elevationDegrees_;
  setCursor(Qt::ClosedHandCursor);
  event->accept();
}

void PreviewPane::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) {
    QLabel::mouseMoveEvent(event);
    return;
  }
  const QPoint moved = event->position().toPoint() - dragStart_;
  // A drag across the whole pane turns the light once around; the angle stays in [0, 360).
  const double turn = dragStartTurn_ + 360.0 * moved.x() / std::max(1, contentsRect().width());
  lightTurnDegrees_ = turn - 360.0 * std::floor(turn / 360.0);
  // Dragging down raises the camera to look from higher up, as model viewers do.
  elevationDegrees_ = std::clamp(dragStartElevation_ + kElevationPerPixel * moved.y(),
                                 -kMaxElevationDegrees, kMaxElevationDegrees);
  RequestFrame();
  event->accept();
}

void PreviewPane::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_ || event->button() != Qt::LeftButton) {
    QLabel::mouseReleaseEvent(event);
    return;
  }
  dragging_ = false;
  setCursor(Qt::OpenHandCursor);
  event->accept();
}

void PreviewPane::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() != QEvent::EnabledChange) return;
  if (!isEnabled()) {
    dragging_ = false;
  } else if (changedWhileDisabled_) {
    changedWhileDisabled_ = false;
    if (scene_) SendRequest();
  }
}

}  // namespace vellordin
