#pragma once

#include <cstdint>

namespace vellordin {

// The application object: takes the jitter's seed from the clock when the process starts, then
// runs the main dialog, whose bakes start from that seed, as the program's only window. The
// process ends with the dialog.
class CVellordinApp {
 public:
  CVellordinApp();
  int InitInstance(const char* programPath);

 private:
  std::uint32_t startSeed_ = 0;
};

extern CVellordinApp theApp;

}  // namespace vellordin
