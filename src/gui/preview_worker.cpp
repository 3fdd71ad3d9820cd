#include "preview_worker.h"

#include <exception>
#include <numbers>
#include <utility>

namespace vellordin {

PreviewWorker::PreviewWorker(Deliver deliver)
    : deliver_(std::move(deliver)), thread_([this](std::stop_token stop) { Run(stop); }) {}

PreviewWorker::~PreviewWorker() {
  thread_.request_stop();  // wakes the wait through the stop token
  if (thread_.joinable()) thread_.join();
}

void PreviewWorker::Request(PreviewRequest request) {
  {
    const std::lock_guard lock(mutex_);
    pending_ = std::move(request);
  }
  wake_.notify_one();
}

void PreviewWorker::Run(std::stop_token stop) {
  while (true) {
    PreviewRequest request;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return pending_.has_value(); })) return;
      request = std::move(*pending_);
      pending_.reset();
    }
    const Vec3 vertical = FromZUp(request.settings.camera.up, {0.0, 0.0, 1.0});
    const EnvironmentLight light =
        request.lightTurnDegrees == 0.0
            ? request.light
            : RotateLight(request.light, vertical,
                          request.lightTurnDegrees * std::numbers::pi / 180.0);
    Image frame;
    try {
      frame = renderer_.Render(*request.scene, light, request.settings);
    } catch (const std::exception&) {
      // Out of memory or threads: an empty frame, which the pane shows as a failure, rather
      // than an exception that would end the program from this thread.
      frame = Image{};
    }
    // Once the pane is going away its frames have no one to show them to.
    if (stop.stop_requested()) return;
    deliver_(request.serial, std::move(frame));
  }
}

}  // namespace vellordin
