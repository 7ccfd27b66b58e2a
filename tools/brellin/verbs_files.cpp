// The file verbs: listings, copies in both directions, deletion, renaming,
// attributes, directories, formatting and add-only files. Every change runs
// through RunChange, so that EPROM devices get their program job.
#include "job.h"
#include "verbs.h"

#include <cstring>

namespace brellin_tool {

namespace {

constexpr int kMaxListed = kMaxPages * 4 + 2;  // entries a directory of a full device can hold, plus . and ..
constexpr int kMaxTreeDepth = 10;
constexpr uint16_t kDirMake = 0;
constexpr uint16_t kDirRemove = 1;
constexpr uint16_t kChangeDirectory = 0;
constexpr uint8_t kFromRoot = '\\';

struct Listed {
    VXFileEntry entry;
    int bytes;  // -1 when unknown (directory or unreadable)
    int16_t read_status;
};

std::string Subject(const FsPath &path) { return FormatPath(path); }

// The data of an add-only file ends at its last byte that is not 0xFF: the
// positions after it were never programmed (the library reads them as 0xFF).
int DataLength(int ext, const uint8_t *data, int length) {
    if (ext != kExtAddOnly) return length;
    while (length > 0 && data[length - 1] == 0xFF) --length;
    return length;
}

int16_t ChangeDirectory(Bus *bus, const std::vector<FsName> &dirs) {
    uint8_t record[2 + 4 * kMaxPathNames];
    std::memset(record, ' ', sizeof record);
    record[0] = uint8_t(dirs.size());
    record[1] = kFromRoot;
    for (size_t i = 0; i < dirs.size() && i < size_t(kMaxPathNames); ++i)
        std::memcpy(record + 2 + 4 * i, dirs[i].name, 4);
    return VXChangeDirectory(bus->handle, bus->St(), kChangeDirectory, reinterpret_cast<VXDirectoryPath *>(record));
}

int EnterDirectory(Bus *bus, const std::vector<FsName> &dirs, const std::string &subject) {
    int16_t r = ChangeDirectory(bus, dirs);
    if (r != 1) return ReportStatus(r, subject);
    return kExitOk;
}

bool IsDotEntry(const VXFileEntry &e) { return e.name[0] == '.'; }

// Every entry of the current directory, with file sizes.
int16_t ListCurrent(Bus *bus, std::vector<Listed> *out, uint8_t bitmap[32]) {
    out->clear();
    VXFileEntry e;
    std::memset(&e, 0, sizeof e);
    int16_t r = VXFirstFile(bus->handle, bus->St(), &e);
    while ((r == BR_FILE_LISTED || r == 1) && int(out->size()) < kMaxListed) {
        Listed item;
        item.entry = e;
        item.bytes = -1;
        item.read_status = 1;
        out->push_back(item);
        std::memset(&e, 0, sizeof e);
        r = VXNextFile(bus->handle, bus->St(), &e);
    }
    std::memcpy(bitmap, e.bitmap, 32);
    if (!out->empty()) std::memcpy(bitmap, out->back().entry.bitmap, 32);
    if (r < 0) return r;
    std::vector<uint8_t> buffer(static_cast<size_t>(kMaxFileBytes));
    for (Listed &item : *out) {
        if (item.entry.extension == kExtDirectory) continue;
        VXFileEntry open = item.entry;
        int16_t fh = VXOpenFile(bus->handle, bus->St(), &open);
        if (fh < 0) {
            item.read_status = fh;
            continue;
        }
        int16_t n = VXReadFile(bus->handle, bus->St(), fh, buffer.data(), int16_t(buffer.size()));
        VXCloseFile(bus->handle, bus->St(), uint16_t(fh));
        if (n >= 0)
            item.bytes = DataLength(item.entry.extension, buffer.data(), n);
        else
            item.read_status = n;
    }
    return 1;
}

int FreeBytes(const Bus &bus, const uint8_t bitmap[32]) {
    int free_pages = 0;
    for (int p = 0; p < bus.Dev().family.data_pages && p < kMaxPages; ++p)
        if (!((bitmap[p / 8] >> (p % 8)) & 1)) ++free_pages;
    return free_pages * kContentPerPage;
}

const char *AttributeText(const VXFileEntry &e) { return e.attribute ? "r" : "-"; }

// The directories of a path given for dir or tree (every component is one).
bool DirectoryArgument(const Options &options, std::vector<FsName> *dirs, std::string *subject, std::string *error) {
    dirs->clear();
    *subject = "/";
    if (options.args.empty()) return true;
    FsPath path;
    if (!ParseFsPath(options.args[0], &path, error)) return false;
    *dirs = path.dirs;
    if (path.has_leaf) {
        if (path.leaf.has_ext && path.leaf.ext != kExtDirectory) {
            *error = FormatPath(path) + " is not a directory";
            return false;
        }
        path.leaf.ext = kExtDirectory;
        dirs->push_back(path.leaf);
    }
    *subject = "/" + FormatPath(path);
    if (*subject == "//") *subject = "/";
    return true;
}

// A file argument: the path, with extension 0 when none is given.
bool FileArgument(const std::string &text, int default_ext, FsPath *path, std::string *error) {
    if (!ParseFsPath(text, path, error)) return false;
    if (!path->has_leaf || path->leaf.dot || path->leaf.dotdot) {
        *error = "\"" + text + "\" does not name a file";
        return false;
    }
    if (!path->leaf.has_ext) path->leaf.ext = default_ext;
    return true;
}

int FileUsage(const Options &options, size_t low, size_t high, const char *verb) {
    if (options.args.size() < low || options.args.size() > high)
        return UsageError(verb, std::string("wrong number of arguments for ") + verb);
    return kExitOk;
}

int ReadWhole(Bus *bus, const FsPath &path, std::vector<uint8_t> *data) {
    if (path.leaf.ext == kExtDirectory) return ReportError(Subject(path) + " is a directory");
    if (int s = EnterDirectory(bus, path.dirs, Subject(path))) return s;
    VXFileEntry e;
    FillEntry(path.leaf, path.leaf.ext, &e);
    int16_t fh = VXOpenFile(bus->handle, bus->St(), &e);
    if (fh < 0) return ReportStatus(fh, Subject(path));
    data->assign(size_t(kMaxFileBytes), 0);
    int16_t n = VXReadFile(bus->handle, bus->St(), fh, data->data(), int16_t(data->size()));
    VXCloseFile(bus->handle, bus->St(), uint16_t(fh));
    if (n < 0) return ReportStatus(n, Subject(path));
    data->resize(size_t(DataLength(path.leaf.ext, data->data(), n)));
    return kExitOk;
}

// The device name for a host file: its base name up to the first '.', at most 4 characters.
std::string DeviceNameFor(const std::string &host) {
    size_t slash = host.find_last_of("/\\");
    std::string base = slash == std::string::npos ? host : host.substr(slash + 1);
    base = base.substr(0, base.find('.'));
    if (base.size() > 4) base.resize(4);
    return base;
}

int WriteNewFile(Bus *bus, const FsPath &path, const std::vector<uint8_t> &data) {
    if (int s = EnterDirectory(bus, path.dirs, Subject(path))) return s;
    VXFileEntry e;
    FillEntry(path.leaf, path.leaf.ext, &e);
    uint16_t limit = 0;
    int16_t fh = VXCreateFile(bus->handle, bus->St(), &limit, &e);
    if (fh < 0) return ReportStatus(fh, Subject(path));
    if (data.size() > size_t(limit)) {
        VXCloseFile(bus->handle, bus->St(), uint16_t(fh));
        return ReportStatus(BR_NO_SPACE, Subject(path) + " needs " + std::to_string(data.size()) + " bytes, " +
                                             std::to_string(limit) + " bytes free");
    }
    int16_t r = VXWriteFile(bus->handle, bus->St(), fh, data.data(), int16_t(data.size()));
    if (r < 0) {
        VXCloseFile(bus->handle, bus->St(), uint16_t(fh));
        return ReportStatus(r, Subject(path));
    }
    return kExitOk;
}

void PrintTree(Bus *bus, std::vector<FsName> *dirs, const std::string &indent, int *status) {
    if (ChangeDirectory(bus, *dirs) != 1) return;
    std::vector<Listed> entries;
    uint8_t bitmap[32];
    int16_t r = ListCurrent(bus, &entries, bitmap);
    if (r < 0) {
        std::printf("%s`-- (%s)\n", indent.c_str(), StatusMessage(r, "").c_str());
        *status = kExitPartial;
        return;
    }
    std::vector<Listed> shown;
    for (const Listed &item : entries)
        if (!IsDotEntry(item.entry)) shown.push_back(item);
    for (size_t i = 0; i < shown.size(); ++i) {
        const VXFileEntry &e = shown[i].entry;
        bool last = i + 1 == shown.size();
        std::string name = FormatName(e.name, e.extension);
        if (e.extension == kExtDirectory) {
            std::printf("%s%s %s/\n", indent.c_str(), last ? "`--" : "|--", name.c_str());
            if (int(dirs->size()) >= kMaxTreeDepth) continue;
            FsName sub;
            std::memcpy(sub.name, e.name, 4);
            sub.ext = kExtDirectory;
            dirs->push_back(sub);
            PrintTree(bus, dirs, indent + (last ? "    " : "|   "), status);
            dirs->pop_back();
        } else if (shown[i].bytes >= 0) {
            std::printf("%s%s %s (%d bytes)\n", indent.c_str(), last ? "`--" : "|--", name.c_str(), shown[i].bytes);
        } else {
            std::printf("%s%s %s (%s)\n", indent.c_str(), last ? "`--" : "|--", name.c_str(),
                        StatusMessage(shown[i].read_status, "").c_str());
            *status = kExitPartial;
        }
    }
}

}  // namespace

int VerbDir(Bus *bus, const Options &options) {
    if (int s = FileUsage(options, 0, 1, "dir")) return s;
    std::vector<FsName> dirs;
    std::string subject, error;
    if (!DirectoryArgument(options, &dirs, &subject, &error)) return ReportError(error);
    if (int s = EnterDirectory(bus, dirs, subject)) return s;
    std::vector<Listed> entries;
    uint8_t bitmap[32];
    int16_t r = ListCurrent(bus, &entries, bitmap);
    if (r < 0) return ReportStatus(r, subject);
    int free_bytes = FreeBytes(*bus, bitmap);
    int status = kExitOk;
    if (options.json) {
        std::printf("{\"device\": \"%s\", \"path\": %s, \"entries\": [", RomText(bus->Dev().rom).c_str(),
                    JsonString(subject).c_str());
        bool first = true;
        for (const Listed &item : entries) {
            const VXFileEntry &e = item.entry;
            if (IsDotEntry(e)) continue;
            bool dir = e.extension == kExtDirectory;
            std::string name = FormatName(e.name, kExtDirectory);
            std::printf("%s\n  {\"name\": %s, \"extension\": %d, \"type\": \"%s\", \"attribute\": %d, \"pages\": %d",
                        first ? "" : ",", JsonString(name).c_str(), e.extension, dir ? "directory" : "file",
                        e.attribute, e.page_count);
            if (!dir && item.bytes >= 0) std::printf(", \"bytes\": %d", item.bytes);
            std::printf("}");
            first = false;
        }
        std::printf("\n], \"free_bytes\": %d}\n", free_bytes);
        return kExitOk;
    }
    std::printf("directory %s of %s\n", subject.c_str(), RomText(bus->Dev().rom).c_str());
    int files = 0, directories = 0, bytes = 0;
    for (const Listed &item : entries) {
        const VXFileEntry &e = item.entry;
        std::string name = FormatName(e.name, e.extension);
        if (e.extension == kExtDirectory) {
            std::printf("%-9s %s  <DIR>\n", name.c_str(), AttributeText(e));
            if (!IsDotEntry(e)) ++directories;
            continue;
        }
        ++files;
        if (item.bytes >= 0) {
            bytes += item.bytes;
            std::printf("%-9s %s  %3d page%s %6d bytes\n", name.c_str(), AttributeText(e), e.page_count,
                        e.page_count == 1 ? " " : "s", item.bytes);
        } else {
            std::printf("%-9s %s  %3d page%s  %s\n", name.c_str(), AttributeText(e), e.page_count,
                        e.page_count == 1 ? " " : "s", StatusMessage(item.read_status, "").c_str());
            status = kExitPartial;
        }
    }
    std::printf("%d file%s, %d bytes; %d director%s; %d bytes free\n", files, files == 1 ? "" : "s", bytes,
                directories, directories == 1 ? "y" : "ies", free_bytes);
    return status;
}

int VerbTree(Bus *bus, const Options &options) {
    if (int s = FileUsage(options, 0, 1, "tree")) return s;
    std::vector<FsName> dirs;
    std::string subject, error;
    if (!DirectoryArgument(options, &dirs, &subject, &error)) return ReportError(error);
    if (int s = EnterDirectory(bus, dirs, subject)) return s;
    std::printf("%s\n", subject.c_str());
    int status = kExitOk;
    PrintTree(bus, &dirs, "", &status);
    return status;
}

int VerbCat(Bus *bus, const Options &options) {
    if (int s = FileUsage(options, 1, 1, "cat")) return s;
    FsPath path;
    std::string error;
    if (!FileArgument(options.args[0], 0, &path, &error)) return ReportError(error);
    std::vector<uint8_t> data;
    if (int s = ReadWhole(bus, path, &data)) return s;
    SetBinaryStdout();
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), stdout);
    return kExitOk;
}

int VerbGet(Bus *bus, const Options &options) {
    if (int s = FileUsage(options, 1, 2, "get")) return s;
    FsPath path;
    std::string error;
    if (!FileArgument(options.args[0], 0, &path, &error)) return ReportError(error);
    std::vector<uint8_t> data;
    if (int s = ReadWhole(bus, path, &data)) return s;
    std::string host = options.args.size() > 1 ? options.args[1] : FormatName(path.leaf.name, path.leaf.ext);
    if (!WriteHostFile(host, data, &error)) return ReportError(error);
    return kExitOk;
}

int VerbPut(Bus *bus, const Options &options) {
    if (int s = FileUsage(options, 1, 2, "put")) return s;
    const std::string &host = options.args[0];
    std::string target = options.args.size() > 1 ? options.args[1] : "";
    if (target.empty() || target.back() == '/' || target.back() == '\\') target += DeviceNameFor(host);
    FsPath path;
    std::string error;
    if (!FileArgument(target, 0, &path, &error)) return ReportError(error);
    if (path.leaf.ext == kExtDirectory) return ReportError(Subject(path) + " is a directory name");
    std::vector<uint8_t> data;
    if (!ReadHostFile(host, &data, &error)) return ReportError(error);
    return RunChange(bus, options, [&]() { return WriteNewFile(bus, path, data); });
}

int VerbRm(Bus *bus, const Options &options) {
    if (int s = FileUsage(options, 1, 1, "rm")) return s;
    FsPath path;
    std::string error;
    if (!FileArgument(options.args[0], 0, &path, &error)) return ReportError(error);
    if (path.leaf.ext == kExtDirectory) return ReportError(Subject(path) + " is a directory (use rmdir)");
    return RunChange(bus, options, [&]() {
        if (int s = EnterDirectory(bus, path.dirs, Subject(path))) return s;
        VXFileEntry e;
        FillEntry(path.leaf, path.leaf.ext, &e);
        int16_t r = VXDeleteFile(bus->handle, bus->St(), &e);
        return r == 1 ? kExitOk : ReportStatus(r, Subject(path));
    });
}

namespace {

int MakeOrRemoveDirectory(Bus *bus, const Options &options, uint16_t mode, const char *verb) {
    if (int s = FileUsage(options, 1, 1, verb)) return s;
    FsPath path;
    std::string error;
    if (!ParseFsPath(options.args[0], &path, &error)) return ReportError(error);
    if (!path.has_leaf || path.leaf.dot || path.leaf.dotdot)
        return ReportError("\"" + options.args[0] + "\" does not name a directory");
    if (path.leaf.has_ext && path.leaf.ext != kExtDirectory)
        return ReportError("a directory name has no extension: " + options.args[0]);
    path.leaf.ext = kExtDirectory;
    return RunChange(bus, options, [&]() {
        if (int s = EnterDirectory(bus, path.dirs, Subject(path))) return s;
        uint8_t name[4];
        std::memcpy(name, path.leaf.name, 4);
        int16_t r = VXDirectoryMR(bus->handle, bus->St(), mode, name);
        return r == 1 ? kExitOk : ReportStatus(r, Subject(path));
    });
}

}  // namespace

int VerbMkdir(Bus *bus, const Options &options) { return MakeOrRemoveDirectory(bus, options, kDirMake, "mkdir"); }
int VerbRmdir(Bus *bus, const Options &options) { return MakeOrRemoveDirectory(bus, options, kDirRemove, "rmdir"); }

int VerbRen(Bus *bus, const Options &options) {
    if (int s = FileUsage(options, 2, 2, "ren")) return s;
    FsPath path;
    std::string error;
    if (!FileArgument(options.args[0], 0, &path, &error)) return ReportError(error);
    const std::string &new_text = options.args[1];
    if (new_text.find_first_of("/\\") != std::string::npos)
        return ReportError("the new name is a name in the same directory, without a path: " + new_text);
    FsName new_name;
    if (!ParseFsName(new_text, &new_name, &error)) return ReportError(error);
    if (new_name.dot || new_name.dotdot) return ReportError("\"" + new_text + "\" is not a file name");
    // Without an extension the file keeps its own.
    int new_ext = new_name.has_ext ? new_name.ext : path.leaf.ext;
    if (path.leaf.ext == kExtDirectory) return ReportError(Subject(path) + " is a directory; directories keep their names");
    return RunChange(bus, options, [&]() {
        if (int s = EnterDirectory(bus, path.dirs, Subject(path))) return s;
        VXFileEntry e;
        FillEntry(path.leaf, path.leaf.ext, &e);
        int16_t fh = VXOpenFile(bus->handle, bus->St(), &e);
        if (fh < 0) return ReportStatus(fh, Subject(path));
        VXFileEntry to;
        FillEntry(new_name, new_ext, &to);
        int16_t r = VXReNameFile(bus->handle, bus->St(), uint16_t(fh), &to);
        if (r == 1) return kExitOk;
        VXCloseFile(bus->handle, bus->St(), uint16_t(fh));
        return ReportStatus(r, FormatName(new_name.name, new_ext));
    });
}

int VerbAttrib(Bus *bus, const Options &options) {
    if (int s = FileUsage(options, 1, 2, "attrib")) return s;
    int set = -1;
    std::string target = options.args.back();
    if (options.args.size() == 2) {
        const std::string &flag = options.args[0];
        if (flag == "+r" || flag == "+R") set = 1;
        else if (flag == "-r" || flag == "-R") set = 0;
        else return UsageError("attrib", "attrib takes +r or -r, not " + flag);
    }
    FsPath path;
    std::string error;
    if (!FileArgument(target, 0, &path, &error)) return ReportError(error);
    if (int s = EnterDirectory(bus, path.dirs, Subject(path))) return s;
    // Without an extension the name may be a file (extension 0) or a directory.
    std::vector<Listed> entries;
    uint8_t bitmap[32];
    int16_t r = ListCurrent(bus, &entries, bitmap);
    if (r < 0) return ReportStatus(r, Subject(path));
    const VXFileEntry *found = nullptr;
    for (const Listed &item : entries) {
        const VXFileEntry &e = item.entry;
        if (IsDotEntry(e) || std::memcmp(e.name, path.leaf.name, 4) != 0) continue;
        if (e.extension == path.leaf.ext || (!path.leaf.has_ext && e.extension == kExtDirectory)) {
            found = &e;
            if (e.extension == path.leaf.ext) break;
        }
    }
    if (!found) return ReportStatus(BR_NOT_FOUND, Subject(path));
    VXFileEntry entry = *found;
    std::string name = FormatName(entry.name, entry.extension);
    if (set < 0) {
        std::printf("%s %s\n", entry.attribute ? "r" : "-", name.c_str());
        return kExitOk;
    }
    uint16_t attribute = uint16_t(set ? (entry.extension == kExtDirectory ? 2 : 1) : 0);
    std::vector<FsName> dirs = path.dirs;
    return RunChange(bus, options, [&, dirs, entry, attribute, name]() mutable {
        if (int s = EnterDirectory(bus, dirs, name)) return s;
        VXFileEntry e = entry;
        int16_t res = VXAttribute(bus->handle, bus->St(), attribute, &e);
        return res == 1 ? kExitOk : ReportStatus(res, name);
    });
}

int VerbFormat(Bus *bus, const Options &options) {
    if (int s = FileUsage(options, 0, 0, "format")) return s;
    if (!IsMemoryDevice(bus->Dev())) return ReportError("the device " + RomText(bus->Dev().rom) + " has no file memory");
    return RunChange(bus, options, [&]() {
        int16_t r = VXFormat(bus->handle, bus->St());
        return r == 1 ? kExitOk : ReportStatus(r, "formatting " + RomText(bus->Dev().rom));
    });
}

int VerbAppend(Bus *bus, const Options &options) {
    if (int s = FileUsage(options, 1, 2, "append")) return s;
    FsPath path;
    std::string error;
    if (!FileArgument(options.args[0], kExtAddOnly, &path, &error)) return ReportError(error);
    if (path.leaf.ext != kExtAddOnly)
        return ReportError("append works on add-only files (extension 100), not " + Subject(path));
    std::vector<uint8_t> data;
    if (options.args.size() > 1) {
        if (!ReadHostFile(options.args[1], &data, &error)) return ReportError(error);
    } else if (!ReadStdin(&data)) {
        return ReportError("cannot read standard input");
    }
    if (data.size() > size_t(kMaxFileBytes))
        return ReportStatus(BR_NO_SPACE, Subject(path) + " cannot grow by " + std::to_string(data.size()) + " bytes");
    return RunChange(bus, options, [&]() {
        if (int s = EnterDirectory(bus, path.dirs, Subject(path))) return s;
        VXFileEntry e;
        FillEntry(path.leaf, path.leaf.ext, &e);
        int16_t fh = VXOpenFile(bus->handle, bus->St(), &e);
        if (fh == BR_NOT_FOUND) {
            uint16_t limit = 0;
            FillEntry(path.leaf, path.leaf.ext, &e);
            fh = VXCreateFile(bus->handle, bus->St(), &limit, &e);
        }
        if (fh < 0) return ReportStatus(fh, Subject(path));
        int16_t r = VXWriteAddFile(bus->handle, bus->St(), fh, BRELLIN_ADD_APPEND, 0, data.data(), int16_t(data.size()));
        VXCloseFile(bus->handle, bus->St(), uint16_t(fh));
        return r >= 0 ? kExitOk : ReportStatus(r, Subject(path));
    });
}

int VerbCloseAdd(Bus *bus, const Options &options) {
    if (int s = FileUsage(options, 1, 1, "close-add")) return s;
    FsPath path;
    std::string error;
    if (!FileArgument(options.args[0], kExtAddOnly, &path, &error)) return ReportError(error);
    if (path.leaf.ext != kExtAddOnly)
        return ReportError("close-add works on add-only files (extension 100), not " + Subject(path));
    return RunChange(bus, options, [&]() {
        if (int s = EnterDirectory(bus, path.dirs, Subject(path))) return s;
        VXFileEntry e;
        FillEntry(path.leaf, path.leaf.ext, &e);
        int16_t r = VXTerminateAddFile(bus->handle, bus->St(), &e);
        return r == 1 ? kExitOk : ReportStatus(r, Subject(path));
    });
}

}  // namespace brellin_tool
