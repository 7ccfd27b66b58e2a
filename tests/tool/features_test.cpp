// The second round of the tool: each fault found on a fresh home folder with
// its test, and a table of every new option and refusal.
#include "fixture.h"

namespace {

using namespace tool_test;

}  // namespace
