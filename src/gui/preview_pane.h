#pragma once

#include <QLabel>
#include <QPoint>
#include <cstdint>
#include <memory>

#include "preview_worker.h"
#include "render/environment_light.h"
#include "render/preview_scene.h"

class QImage;

namespace vellordin {

// The dialog's relit preview: the baked scene under the chosen environment light, drawn on a
// worker thread at the pane's size. Dragging sideways turns the light about the vertical axis
// (the pane's width is a whole turn); dragging up or down raises or lowers the camera. Without
// a scene it shows a line saying why there is nothing to see.
//
// While the pane is disabled (a bake is writing the records) it asks for no frames: what it
// shows stays as it was, greyed, and a change made meanwhile is drawn once it is enabled again.
class PreviewPane : public QLabel {
  Q_OBJECT

 public:
  explicit PreviewPane(QWidget* parent = nullptr);
  ~PreviewPane() override;

  // The records to draw; null shows the placeholder. A frame of the previous scene still being
  // drawn is dropped when it arrives.
  void SetScene(std::shared_ptr<const PreviewScene> scene);
  void SetLight(const EnvironmentLight& light);  // in z-up axes, as the presets are
  // The scene's up axis: where the light's sky is, the axis a drag turns it about, the camera.
  void SetUp(UpAxis up);

  bool HasScene() const { return scene_ != nullptr; }
  // True when the picture shown answers the latest change (scene, light or drag).
  bool IsUpToDate() const { return scene_ && shownSerial_ == requestedSerial_; }
  double lightTurnDegrees() const { return lightTurnDegrees_; }
  double elevationDegrees() const { return elevationDegrees_; }

 signals:
  // A frame answering the latest change is on screen. Frames drawn for angles the mouse has
  // since left show too, but do not emit this.
  void previewUpdated();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  static QString NothingToShow();
  void ShowPlaceholder(const QString& text);
  // Counts a change and asks the worker for its frame, or, while disabled, remembers to.
  void RequestFrame();
  void SendRequest();
  void ShowFrame(std::uint64_t serial, const QImage& frame);

  std::shared_ptr<const PreviewScene> scene_;
  EnvironmentLight light_;
  UpAxis up_ = UpAxis::kZ;
  double lightTurnDegrees_ = 0.0;
  double elevationDegrees_;
  std::uint64_t requestedSerial_ = 0;  // the latest request made
  std::uint64_t shownSerial_ = 0;      // the request whose frame is on screen
  std::uint64_t firstOfScene_ = 1;     // frames of earlier requests belong to another scene
  bool changedWhileDisabled_ = false;
  // The drag under way: where it started and the angles then.
  bool dragging_ = false;
  QPoint dragStart_;
  double dragStartTurn_ = 0.0;
  double dragStartElevation_ = 0.0;
  PreviewWorker worker_;  // last: its thread ends before the rest of the pane goes
};

}  // namespace vellordin
