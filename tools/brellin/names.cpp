// Names on the command line: NAME.EXT with the extension in decimal
// (LOG.100, DATA.0), a directory without one (DATA), paths separated by '/'
// or '\'. The characters allowed are those the library allows; the tool
// checks them first so that the user learns which character is wrong.
#include "tool.h"

#include <cctype>
#include <cstring>

namespace brellin_tool {

namespace {

constexpr int kNameLength = 4;
constexpr const char *kNamePunctuation = " !#$%&'-@^_`{}~";

bool IsNameCharacter(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) return false;
    if (std::isalnum(u)) return true;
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

bool ParseFsName(const std::string &text, FsName *out, std::string *error) {
    std::memset(out, 0, sizeof *out);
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

bool ParseFsPath(const std::string &text, FsPath *out, std::string *error) {
    out->dirs.clear();
    out->has_leaf = false;
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    if (parts.size() > size_t(kMaxPathNames)) {
        *error = "path \"" + text + "\" has too many names";
        return false;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        FsName name;
        if (!ParseFsName(parts[i], &name, error)) return false;
        if (i + 1 < parts.size()) {
            if (name.has_ext && name.ext != kExtDirectory) {
                *error = "bad path \"" + text + "\": " + parts[i] + " is not a directory name";
                return false;
            }
            name.ext = kExtDirectory;
            out->dirs.push_back(name);
        } else {
            out->leaf = name;
            out->has_leaf = true;
        }
    }
    return true;
}

std::string FormatName(const uint8_t name[4], int ext) {
    std::string text(reinterpret_cast<const char *>(name), 4);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    if (ext == kExtDirectory) return text;
    return text + "." + std::to_string(ext);
}

std::string FormatPath(const FsPath &path) {
    std::string text;
    for (const FsName &d : path.dirs) text += FormatName(d.name, kExtDirectory) + "/";
    if (path.has_leaf) text += FormatName(path.leaf.name, path.leaf.ext);
    return text.empty() ? "/" : text;
}

void FillEntry(const FsName &name, int ext, VXFileEntry *entry) {
    std::memset(entry, 0, sizeof *entry);
    std::memcpy(entry->name, name.name, sizeof entry->name);
    entry->extension = uint8_t(ext);
}

}  // namespace brellin_tool
