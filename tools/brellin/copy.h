// Moves on the device, shared by mv and ren: a file goes to another directory
// as a copy and a deletion (the library has no move), a directory as a new
// directory, its entries moved one by one, and the old directory removed.
#ifndef BRELLIN_TOOL_COPY_H
#define BRELLIN_TOOL_COPY_H

#include "paths.h"

namespace brellin_tool {

// Moves a file to to_dirs under the name and extension of to. Reports its
// own failures; the file stays where it was when it cannot move.
int MoveFile(Bus *bus, const Found &source, const std::vector<FsName> &to_dirs, const FsName &to);
// Moves a directory with everything below it to to_dirs under the name of to.
int MoveDirectory(Bus *bus, const Found &source, const std::vector<FsName> &to_dirs, const FsName &to,
                  TreeGuard *guard);

}  // namespace brellin_tool

#endif
