// The verbs of the tool. Each returns an exit status and reports its own
// failures on standard error.
#ifndef BRELLIN_TOOL_VERBS_H
#define BRELLIN_TOOL_VERBS_H

#include "tool.h"

namespace brellin_tool {

using Verb = int (*)(Bus *bus, const Options &options);

// Bus and memory views (verbs_device.cpp).
int VerbDevices(Bus *bus, const Options &options);
int VerbInfo(Bus *bus, const Options &options);
int VerbDump(Bus *bus, const Options &options);
int VerbMap(Bus *bus, const Options &options);
int VerbCheck(Bus *bus, const Options &options);

// The file system (verbs_files.cpp).
int VerbDir(Bus *bus, const Options &options);
int VerbTree(Bus *bus, const Options &options);
int VerbCat(Bus *bus, const Options &options);
int VerbRm(Bus *bus, const Options &options);
int VerbMkdir(Bus *bus, const Options &options);
int VerbRmdir(Bus *bus, const Options &options);
int VerbRen(Bus *bus, const Options &options);
int VerbAttrib(Bus *bus, const Options &options);
int VerbFormat(Bus *bus, const Options &options);
int VerbAppend(Bus *bus, const Options &options);
int VerbCloseAdd(Bus *bus, const Options &options);

// Copies between host and device, and moves on the device (verbs_copy.cpp).
int VerbGet(Bus *bus, const Options &options);
int VerbPut(Bus *bus, const Options &options);
int VerbMv(Bus *bus, const Options &options);

// Simulated buses without writing bus files by hand (verbs_bus.cpp); bus is
// not opened for it.
int VerbBus(Bus *bus, const Options &options);

// A usage error of a verb: the message and the verb's usage line.
int UsageError(const std::string &verb, const std::string &message);
// The number of arguments a verb takes; a usage error otherwise.
int CheckArgumentCount(const Options &options, size_t low, size_t high);

}  // namespace brellin_tool

#endif
