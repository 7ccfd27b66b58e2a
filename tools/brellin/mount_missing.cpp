// The mount verb of a build without FUSE (every Windows build, and Linux
// builds made without libfuse 3): it says that it is not there.
#include "mount.h"

namespace brellin_tool {

int VerbMount(Bus *, const Options &) {
    return ReportError("mount is not in this build: it needs FUSE (libfuse 3 on Linux); the other verbs reach the "
                       "same files");
}

}  // namespace brellin_tool
