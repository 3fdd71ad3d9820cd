/*
 * Sends a task's lines to its host; Fail and Cancel also return the outcome, so a caller can end
 * in one statement.
 */
#include "app/task_log.h"

namespace vellordin {

void Log(ComputeHost& host, const std::string& line) { host.AppendLog(line + "\r\n"); }

ComputeOutcome Fail(ComputeHost& host, const std::string& reason) {
  host.SetEtaText("");
  Log(host, "Task failed - " + reason);
  return ComputeOutcome::kFailed;
}

ComputeOutcome Cancel(ComputeHost& host) {
  host.SetEtaText("");
  Log(host, "Task cancelled.");
  return ComputeOutcome::kCancelled;
}

}  // namespace vellordin
