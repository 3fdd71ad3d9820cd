#pragma once

#include <memory>

#include "scene/scene.h"

namespace vellordin {

class CVellordinDlg;

// The main dialog, set by its constructor; the one window of the process.
extern CVellordinDlg* g_mainDialog;

// The scene Browse last loaded, or null. Owned by the shell and replaced only on the
// interface thread while no computation runs.
extern std::unique_ptr<Scene> g_currentScene;

}  // namespace vellordin
