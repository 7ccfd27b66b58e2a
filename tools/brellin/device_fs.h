// The file system of the selected device as the verbs use it, through the
// library: directories entered from the root, listings, lookups of a name,
// whole-file reads and writes, deletion, directories, and the room a new file
// has. One place for each of these, so that every verb (and every number the
// tool prints) rests on the same computation.
#ifndef BRELLIN_TOOL_DEVICE_FS_H
#define BRELLIN_TOOL_DEVICE_FS_H

#include "tool.h"

namespace brellin_tool {

// The entries of one directory, without "." and "..", and the page bitmap
// the library reports with them.
struct Listing {
    std::vector<VXFileEntry> entries;
    uint8_t bitmap[32] = {0};
};

// Makes dirs (from the root) the current directory.
int16_t EnterDirectory(Bus *bus, const std::vector<FsName> &dirs);
// Lists the current directory.
int16_t ListDirectory(Bus *bus, Listing *out);
// Enters dirs and lists it.
int16_t OpenDirectory(Bus *bus, const std::vector<FsName> &dirs, Listing *out);
// The entry a name stands for: with an extension exactly that one; without
// one the file NAME.0 when there is one, else the directory NAME.
const VXFileEntry *FindName(const Listing &listing, const FsName &name);
bool IsDirectory(const VXFileEntry &entry);

// Whole files of the current directory.
int16_t ReadFileData(Bus *bus, const VXFileEntry &entry, std::vector<uint8_t> *data);
int16_t WriteFileData(Bus *bus, const FsName &name, int ext, const std::vector<uint8_t> &data);
int16_t DeleteFileEntry(Bus *bus, const VXFileEntry &entry);
int16_t MakeDirectory(Bus *bus, const FsName &name);
int16_t RemoveDirectory(Bus *bus, const FsName &name);
int16_t RenameFile(Bus *bus, const VXFileEntry &entry, const FsName &name, int ext);
// attribute: 0 clear, 1 set (the library's 1 for files, 2 for directories).
int16_t SetAttribute(Bus *bus, const VXFileEntry &entry, bool set);
// The bytes of an add-only file end at its last byte that is not 0xFF.
int DataLength(int ext, const uint8_t *data, int length);

// The room for a new file in a directory. The library's page bitmap gives
// the free pages (28 bytes each); the file's entry needs a new directory page
// when every page of the directory is full, and on an EPROM device the
// program job moves the changed directory page to a new page as well.
struct Room {
    int free_pages = 0;
    bool new_directory_page = false;
    bool moved_directory_page = false;
    int Pages() const;
    int Bytes() const;
};
// dirs must be the directory that listing lists; it is the current
// directory again afterwards.
int16_t FindRoom(Bus *bus, const std::vector<FsName> &dirs, const Listing &listing, Room *room);
// Pages a file of that many bytes takes (at least one).
int PagesFor(uint64_t bytes);

// Reports a failure of the file system; on a device without one the message
// says how to format it.
int ReportFsStatus(Bus *bus, int16_t code, const std::string &subject);

}  // namespace brellin_tool

#endif
