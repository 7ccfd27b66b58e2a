// Changes to EPROM devices go through a program job: the tool opens the job,
// lets the verb record its changes in it, shows what will be programmed and
// carries it out (or, with --dry-run, stops after showing it).
#ifndef BRELLIN_TOOL_JOB_H
#define BRELLIN_TOOL_JOB_H

#include "device_fs.h"
#include "tool.h"

#include <functional>

namespace brellin_tool {

// Runs a change of the selected device. On EPROM devices the change is
// collected in a program job that is then shown and carried out; on other
// devices it is made at once. change returns an exit status and reports its
// own failures: kExitPartial when it skipped some of its items (what it
// recorded is programmed), kExitFailure when nothing is to be programmed.
int RunChange(Bus *bus, const Options &options, const std::function<int()> &change);

}  // namespace brellin_tool

#endif
