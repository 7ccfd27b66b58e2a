// The two buses of the call-sequence target, made once per process with the
// library and put back from their text before every input.
#ifndef BRELLIN_FUZZ_CALLS_BUSES_H
#define BRELLIN_FUZZ_CALLS_BUSES_H

namespace fuzz {

constexpr int kMixedPort = 0;   // every directly writable kind, and others
constexpr int kEpromPort = 1;   // EPROM devices only

// Names the inputs pick from (index modulo the count): the files and
// directories the buses hold, and a few that are special.
constexpr const char *kCallNames[] = {"EMPT", "ONE ", "TWO ", "LONG", "DATA", "IN  ", "DEEP", "BOT ",
                                      "NEW ", "MOVD", "LOGA", "LOGB", "x yz", "..  ", ".   ", "A!#%"};
constexpr int kCallNameCount = 16;

// Builds both buses (once; later calls do nothing).
void PrepareCallBuses();
// Puts both buses back as they were built.
void LoadCallBuses();

}  // namespace fuzz

#endif
