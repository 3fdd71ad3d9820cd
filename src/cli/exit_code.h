#pragma once

namespace vellordin {

// The baker's exit status, for scripts and build machines.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitTaskFailed = 1;    // a coefficient file was not written
inline constexpr int kExitBadInput = 2;      // a usage error, or a scene that cannot be loaded
inline constexpr int kExitSignalBase = 128;  // plus the signal number: 130 for SIGINT

}  // namespace vellordin
