/*
 * Gives the dialog's source files one shared window pointer and scene, both null at start.
 */
#include "shell_state.h"

namespace vellordin {

CVellordinDlg* g_mainDialog = nullptr;
std::unique_ptr<Scene> g_currentScene;

}  // namespace vellordin
