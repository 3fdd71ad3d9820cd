#pragma once

namespace vellordin {

// The application object: seeds the jitter generator when the process starts, then runs the
// main dialog as the program's only window. The process ends with the dialog.
class CVellordinApp {
 public:
  CVellordinApp();
  int InitInstance(const char* programPath);
};

extern CVellordinApp theApp;

}  // namespace vellordin
