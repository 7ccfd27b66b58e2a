// Moves on the device, shared by mv and ren: a file is renamed in place
// within its directory and goes to another directory
// as a copy and a deletion (the library has no move), a directory as a new
// directory, its entries moved one by one, and the old directory removed.
#ifndef BRELLIN_TOOL_COPY_H
#define BRELLIN_TOOL_COPY_H

#include "paths.h"

namespace brellin_tool {

// Moves a file to to_dirs under the name and extension of to. Reports its
// own failures; the file stays where it was when it cannot move.
int MoveFile(Bus *bus, const Found &source, const std::vector<FsName> &to_dirs, const FsName &to);
// A file renamed within its directory to the name and extension of to:
// CheckRename says (and reports) whether the extension rules allow it.
int CheckRename(Bus *bus, const Found &source, const FsName &to);
int RenameInPlace(Bus *bus, const Found &source, const FsName &to);
// Moves a directory with everything below it to to_dirs under the name of to.
int MoveDirectory(Bus *bus, const Found &source, const std::vector<FsName> &to_dirs, const FsName &to,
                  TreeGuard *guard);

}  // namespace brellin_tool

#endif
