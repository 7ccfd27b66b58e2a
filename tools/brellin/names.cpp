// Names on the command line: NAME.EXT with the extension in decimal
// (LOG.100, DATA.0), a directory without one (DATA), paths separated by '/'
// or '\', wildcards (* and ?) in the last name of a path. The characters
// allowed are those the library allows; the tool checks them first so that
// the user learns which character is wrong, and checks each extension
// against what it is for. Also the names that pass between host and device.
#include "tool.h"

#include <cctype>
#include <cstring>

namespace brellin_tool {

namespace {

// The length of every name field: shorter names are padded with spaces up to it, and FormatName
// takes the padding off again.
constexpr int kNameLength = 4;
constexpr int kExtOnePageCounter = 101;
constexpr int kExtOnePageAuthentication = 102;
constexpr const char *kNamePunctuation = " !#$%&'-@^_`{}~";

// The test for bytes from 0x80 up comes first, so std::isalnum sees only ASCII. A space counts as
// a name character because it stands in kNamePunctuation.
bool IsNameCharacter(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) return false;
    if (std::isalnum(u)) return true;
    // std::strchr also finds the terminating zero of the list, so without the test for 0 a zero
    // byte would pass as a name character.
    return c != 0 && std::strchr(kNamePunctuation, c) != nullptr;
}

std::string Printable(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
    char buf[16];
    std::snprintf(buf, sizeof buf, "byte 0x%02X", u);
    return buf;
}

}  // namespace

// Fills *out from one name without separators and turns letters to upper case: "log.100" gives
// "LOG " with ext 100 and has_ext true. "DATA" gives ext 0 with has_ext false, so a caller must
// look at has_ext to tell it from "DATA.0". On failure *out may be partly filled.
bool ParseFsName(const std::string &text, FsName *out, std::string *error) {
    std::memset(out, 0, sizeof *out);
    // These two must be taken before the split at the full stop, which would leave them an empty
    // name part and refuse them.
    if (text == "." || text == "..") {
        out->dot = text == ".";
        out->dotdot = text == "..";
        std::memset(out->name, ' ', sizeof out->name);
        out->name[0] = '.';
        if (out->dotdot) out->name[1] = '.';
        out->ext = kExtDirectory;
        return true;
    }
    size_t dot = text.find('.');
    std::string base = text.substr(0, dot);
    if (base.empty()) {
        *error = "bad name \"" + text + "\": the name part is empty";
        return false;
    }
    if (base.size() > size_t(kNameLength)) {
        *error = "bad name \"" + text + "\": a name has at most 4 characters";
        return false;
    }
    // The check runs on the text as typed, before the change to upper case, so the message shows
    // the user's own character.
    for (char c : base) {
        if (!IsNameCharacter(c)) {
            *error = "bad name \"" + text + "\": the character " + Printable(c) +
                     " is not allowed (letters, digits and " + kNamePunctuation + " only)";
            return false;
        }
    }
    std::memset(out->name, ' ', sizeof out->name);
    for (size_t i = 0; i < base.size(); ++i)
        out->name[i] = uint8_t(std::toupper(static_cast<unsigned char>(base[i])));
    out->ext = 0;
    if (dot == std::string::npos) return true;
    std::string ext = text.substr(dot + 1);
    long value = 0;
    // At most three digits, leading zeros included: "LOG.007" is extension 7. The split was at the
    // first full stop, so "A.1.2" leaves "1.2" here and fails on its second full stop.
    bool digits = !ext.empty() && ext.size() <= 3;
    for (char c : ext) {
        if (c < '0' || c > '9') digits = false;
        value = value * 10 + (c - '0');
    }
    if (!digits || value > kExtDirectory) {
        *error = "bad name \"" + text + "\": the extension must be a decimal number from 0 to 127";
        return false;
    }
    out->ext = int(value);
    out->has_ext = true;
    return true;
}

namespace {

// Empty names are dropped, so "/A//B/" gives A and B, and "/" gives no names at all, which the
// callers take as the root.
bool SplitPath(const std::string &text, std::vector<std::string> *parts, std::string *error) {
    parts->clear();
    std::string part;
    for (char c : text) {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts->push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts->push_back(part);
    if (parts->size() > size_t(kMaxPathNames)) {
        *error = "path \"" + text + "\" has too many names";
        return false;
    }
    return true;
}

// The directories of a path: every name but the last.
bool ParseDirectories(const std::string &text, const std::vector<std::string> &parts, std::vector<FsName> *dirs,
                      std::string *error) {
    dirs->clear();
    // Written as i + 1 < size because size() - 1 would wrap around for an empty list.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        FsName name;
        if (!ParseFsName(parts[i], &name, error)) return false;
        // A directory may be written as "SUB" or with the directory extension, but "SUB.5/A" is
        // refused. "." and ".." pass, since ParseFsName leaves has_ext false for them.
        if (name.has_ext && name.ext != kExtDirectory) {
            *error = "bad path \"" + text + "\": " + parts[i] + " is not a directory name";
            return false;
        }
        // ParseFsName leaves ext at 0 when none was typed, so the directory extension is set here
        // for every name.
        name.ext = kExtDirectory;
        dirs->push_back(name);
    }
    return true;
}

bool IsWildcard(char c) { return c == '*' || c == '?'; }

// Glob match of upper-case text: * any run of characters, ? one character.
bool Glob(const char *pattern, const char *text) {
    // star is the last * seen and resume the text position from which it is tried again. For "L*G"
    // against "LOGG" the * first takes "O", the pattern ends with one G left over, and the retry
    // lets the * take "OG", which matches.
    const char *star = nullptr, *resume = nullptr;
    while (*text) {
        if (*pattern == '?' || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (*pattern == '*') {
            star = pattern++;
            resume = text;
        } else if (star) {
            // On a mismatch the last * takes one character more. Earlier ones need no retry,
            // because the last * can absorb whatever they would have taken.
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == 0;
}

std::string Upper(const std::string &text) {
    std::string out = text;
    for (char &c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// An empty path or "/" succeeds with has_leaf false and no directories. The leaf is not written in
// that case, so read it only when has_leaf is true.
bool ParseFsPath(const std::string &text, FsPath *out, std::string *error) {
    out->has_leaf = false;
    std::vector<std::string> parts;
    if (!SplitPath(text, &parts, error) || !ParseDirectories(text, parts, &out->dirs, error)) return false;
    if (parts.empty()) return true;
    if (!ParseFsName(parts.back(), &out->leaf, error)) return false;
    out->has_leaf = true;
    return true;
}

// Like ParseFsPath, but the last name stays text for MatchesPattern. Wildcards in a directory name
// fail, because ParseDirectories sends those names through ParseFsName.
bool ParseFsPattern(const std::string &text, FsPattern *out, std::string *error) {
    std::vector<std::string> parts;
    out->leaf.clear();
    out->wild = false;
    if (!SplitPath(text, &parts, error) || !ParseDirectories(text, parts, &out->dirs, error)) return false;
    if (parts.empty()) return true;
    const std::string &leaf = parts.back();
    for (char c : leaf) out->wild = out->wild || IsWildcard(c);
    // Without wildcards the leaf must be a complete valid name. It is parsed only for the check
    // and kept as typed.
    if (!out->wild) {
        FsName name;
        if (!ParseFsName(leaf, &name, error)) return false;
        out->leaf = leaf;
        return true;
    }
    // Only the characters are checked here, not the length or the extension: "ABCDE*" is accepted
    // and simply matches no entry.
    for (char c : leaf) {
        if (!IsWildcard(c) && c != '.' && !IsNameCharacter(c)) {
            *error = "bad name \"" + leaf + "\": the character " + Printable(c) +
                     " is not allowed (letters, digits, " + kNamePunctuation + " and the wildcards * and ?)";
            return false;
        }
    }
    out->leaf = Upper(leaf);
    return true;
}

bool MatchesPattern(const std::string &pattern, const VXFileEntry &entry) {
    std::string name = FormatName(entry.name, entry.extension & 0x7F);
    return Glob(Upper(pattern).c_str(), name.c_str());
}

// Tells whether all four raw bytes could have come from ParseFsName's character check; padding
// spaces pass, a zero byte does not.
bool IsStoredName(const VXFileEntry &entry) {
    for (uint8_t c : entry.name)
        if (!IsNameCharacter(char(c))) return false;
    return true;
}

// SplitPath drops a trailing separator, so this has to be asked of the original text.
bool EndsWithSlash(const std::string &text) { return !text.empty() && (text.back() == '/' || text.back() == '\\'); }

// Only trailing spaces go; a space inside a name stays. Bytes outside printable ASCII become '?',
// so the result can be shown but cannot always be turned back into the stored bytes.
std::string FormatName(const uint8_t name[4], int ext) {
    std::string text(reinterpret_cast<const char *>(name), 4);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    if (ext == kExtDirectory) return text;
    return text + "." + std::to_string(ext);
}

// The result has no leading slash, and a path of directories alone ends in one: "SUB/". JoinPath
// writes "/SUB" for the same directories. A leaf typed without an extension is shown with ".0".
std::string FormatPath(const FsPath &path) {
    std::string text;
    for (const FsName &d : path.dirs) text += FormatName(d.name, kExtDirectory) + "/";
    if (path.has_leaf) text += FormatName(path.leaf.name, path.leaf.ext);
    return text.empty() ? "/" : text;
}

std::string JoinPath(const std::vector<FsName> &dirs, const std::string &name) {
    std::string text;
    for (const FsName &d : dirs) text += "/" + FormatName(d.name, kExtDirectory);
    if (!name.empty()) text += "/" + name;
    return text.empty() ? "/" : text;
}

// The extension is a separate argument because name.ext is 0 when the user typed none, and the
// caller has to decide what that means. All other fields of the entry are zero.
void FillEntry(const FsName &name, int ext, VXFileEntry *entry) {
    std::memset(entry, 0, sizeof *entry);
    std::memcpy(entry->name, name.name, sizeof entry->name);
    entry->extension = uint8_t(ext);
}

// The reverse of FillEntry. The top bit of the stored extension is masked off, since it is not
// part of the number, and has_ext is true because a stored entry always carries one.
FsName NameOf(const VXFileEntry &entry) {
    FsName name;
    std::memset(&name, 0, sizeof name);
    std::memcpy(name.name, entry.name, sizeof name.name);
    name.ext = entry.extension & 0x7F;
    name.has_ext = true;
    return name;
}

// Returns an empty string when the extension may be used, otherwise the reason why not. The order
// of the tests decides which reason the user sees.
std::string ExtensionRule(int ext, int memory_type, ExtUse use) {
    const std::string what = "extension " + std::to_string(ext);
    if (ext == kExtDirectory) return what + " marks a directory (use mkdir)";
    // Stands before the one-page tests, so renaming to 101 is refused even on memory type 6.
    // Renaming to 100 goes on to the EPROM test below.
    if (use == ExtUse::kRenameTo && ext > kExtAddOnly)
        return "a file can be renamed to extensions 0 to 100 only, not " + std::to_string(ext);
    if (ext <= 99) return "";
    if (ext == kExtAddOnly) {
        if (!IsEpromType(memory_type)) return what + " is for add-only files, which only EPROM devices hold";
        return use == ExtUse::kCreate ? what + " is for add-only files: they are made and grown with append" : "";
    }
    if (ext == kExtOnePageCounter)
        return memory_type == 6 ? "" : what + " is for one-page files on NVRAM with counters (memory type 6) only";
    if (ext == kExtOnePageAuthentication)
        return memory_type == 10 ? "" : what + " is for one-page files on authentication memory (memory type 10) only";
    return "extensions 103 to 126 cannot be given to files (0-99 files, 100 add-only, 101 and 102 one-page files)";
}

// Derives a device name from a host file: "log.12" becomes LOG.12, while "report.txt" becomes REPO
// without an extension, leaving has_ext false for the caller to handle.
bool DeviceNameForHost(const std::string &host_path, FsName *out, std::string *error) {
    std::string base = HostBaseName(host_path);
    size_t dot = base.find('.');
    std::string name = base.substr(0, dot);
    if (name.size() > size_t(kNameLength)) name.resize(size_t(kNameLength));
    std::string ext = dot == std::string::npos ? "" : base.substr(dot + 1);
    // Only one or two digits count, so a host name never yields an extension above 99. The number
    // is also dropped when the name had to be cut: "logfile.12" gives LOGF.
    bool decimal = !ext.empty() && ext.size() <= 2 && base.size() - ext.size() - 1 <= size_t(kNameLength);
    for (char c : ext) decimal = decimal && c >= '0' && c <= '9';
    std::string device = decimal ? name + "." + ext : name;
    if (!ParseFsName(device, out, error)) {
        *error = "no device name for " + host_path + ": " + *error;
        return false;
    }
    return true;
}

std::string HostNameFor(const VXFileEntry &entry) {
    std::string name = FormatName(entry.name, entry.extension & 0x7F);
    // Data read from a device decides no path: only name characters (and the
    // one full stop FormatName adds) reach the host's file name.
    size_t dot = (entry.extension & 0x7F) == kExtDirectory ? std::string::npos : name.rfind('.');
    for (size_t i = 0; i < name.size(); ++i)
        if (i != dot && !IsNameCharacter(name[i])) name[i] = '_';
    if (name.empty() || name[0] == ' ') name.insert(0, "_");
    // Names that Windows keeps for devices (CON, NUL, COM1, ...) get a mark too.
    std::string stem = name.substr(0, name.find('.'));
    static const char *const kReserved[] = {"CON", "PRN", "AUX", "NUL"};
    // The stem ends at the first full stop because Windows reserves these names with an extension
    // too: CON.5 becomes _CON.5 and COM1.3 becomes _COM1.3.
    bool reserved = stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
                    std::isdigit(static_cast<unsigned char>(stem[3]));
    for (const char *r : kReserved) reserved = reserved || stem == r;
    if (reserved) name.insert(0, "_");
    return name;
}

}  // namespace brellin_tool
