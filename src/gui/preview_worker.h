#pragma once

// The thread that draws the dialog's preview. Dragging asks for frames faster than they can be
// drawn, so requests are not queued: a new one replaces the one still waiting, and the thread
// always draws the newest angle once it is free. Each frame is handed to the deliver function
// on the worker thread; the pane posts it on to the interface thread.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "render/environment_light.h"
#include "render/image.h"
#include "render/preview_scene.h"
#include "render/renderer.h"

namespace vellordin {

struct PreviewRequest {
  std::uint64_t serial = 0;  // increases with every request; told back with its frame
  // Shared with the pane, which may replace its own reference while this frame is drawn.
  std::shared_ptr<const PreviewScene> scene;
  EnvironmentLight light;         // as chosen, in the scene's axes, before the turn
  double lightTurnDegrees = 0.0;  // about the scene's up axis (settings.camera.up)
  RenderSettings settings;
};

class PreviewWorker {
 public:
  using Deliver = std::function<void(std::uint64_t serial, Image frame)>;

  explicit PreviewWorker(Deliver deliver);
  // Waits for the frame being drawn, if any; a request still waiting is dropped.
  ~PreviewWorker();

  PreviewWorker(const PreviewWorker&) = delete;
  PreviewWorker& operator=(const PreviewWorker&) = delete;

  void Request(PreviewRequest request);

 private:
  void Run(std::stop_token stop);

  Deliver deliver_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::optional<PreviewRequest> pending_;  // guarded by mutex_
  Renderer renderer_;                      // worker thread only
  std::jthread thread_;                    // last: stopped and joined before the rest goes
};

}  // namespace vellordin
