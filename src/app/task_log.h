#pragma once

// How the tasks of this layer (the bake, a shard, a merge) speak to their host: one log line at
// a time, and the same last words when a run fails or is cancelled.
#include <string>

#include "app/compute_task.h"

namespace vellordin {

// Appends line with the CR LF every log line of a task ends in; hosts turn it into their own.
void Log(ComputeHost& host, const std::string& line);

// A run that cannot go on (memory, threads, a file of another bake): the bar stays where it
// was, the ETA line is cleared, and "Task failed - <reason>" is logged.
ComputeOutcome Fail(ComputeHost& host, const std::string& reason);

// A stopped run: like a failed one, the bar stays where it was; "Task cancelled." is logged.
ComputeOutcome Cancel(ComputeHost& host);

}  // namespace vellordin
