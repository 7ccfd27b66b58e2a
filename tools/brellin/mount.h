// The mount verb: the file system of one device as a directory of the host,
// through FUSE (libfuse 3, Linux). Built only where libfuse 3 is found
// (BRELLIN_HAVE_FUSE); elsewhere the verb says it is not in this build.
#ifndef BRELLIN_TOOL_MOUNT_H
#define BRELLIN_TOOL_MOUNT_H

#include "tool.h"

namespace brellin_tool {

constexpr const char *kMountUsage = "mount [--jobs] [-f] [-d] [-o OPTIONS] MOUNTPOINT";
// Follows a verb's line in the general help when the verb is not built.
constexpr const char *kNotBuiltNote = "  (not in this build)";

#ifdef BRELLIN_HAVE_FUSE
constexpr bool kMountBuilt = true;
constexpr const char *kMountHelp =
    "Mounts the device's file system on MOUNTPOINT (an empty directory) until it is unmounted\n"
    "(fusermount3 -u MOUNTPOINT) or interrupted. Files are NAME.EXT, directories NAME, as the\n"
    "device holds them. A file is written to the device when it is closed (or fsync'd).\n"
    "EPROM devices are mounted read-only unless --jobs is given: each closed file's change is\n"
    "then programmed as one program job.\n"
    "  -f          stay in the foreground\n"
    "  -d          debug: every file-system call and library call with its result (implies -f)\n"
    "  -o OPTIONS  mount options, e.g. -o ro (read-only), -o allow_other\n"
    "  --jobs      EPROM devices: writable, one program job per change\n"
    "Messages go to standard error. See man brellin-mount.";
#else
constexpr bool kMountBuilt = false;
constexpr const char *kMountHelp =
    "Not in this build: mounting needs FUSE (libfuse 3), which this build has not got\n"
    "(Windows builds never have it; on Linux install libfuse3-dev and build again).\n"
    "The other verbs reach the same files.";
#endif

// Mounts the file system of the device chosen with --device (or the only
// memory device of the bus) and serves it until it is unmounted.
int VerbMount(Bus *bus, const Options &options);

}  // namespace brellin_tool

#endif
