// Writing the library's settings from a test: the registry on Windows, the
// settings directories ($BRELLIN_USER_SETTINGS, $BRELLIN_MACHINE_SETTINGS,
// set per test executable) on Linux.
#ifndef BRELLIN_TESTS_TEST_SETTINGS_H
#define BRELLIN_TESTS_TEST_SETTINGS_H

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brellin_test {

// Gives tests one set of functions to write, delete and clear settings of either side and to read
// back the user's, whichever platform branch is compiled. A setting is a named string value under
// a fixed key on Windows, and a file named after the setting in the matching directory on Linux.
// SetSetting creates the key or directories it needs, so it also works right after a clear. Failed
// writes and deletes are not reported; a test notices them only by what it reads afterwards.
enum class Side { kUser, kMachine };

#if defined(_WIN32)
inline HKEY SideRoot(Side side) { return side == Side::kUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

inline void SetSetting(Side side, const std::string &name, const std::string &value) {
    HKEY key;
    if (RegCreateKeyExA(SideRoot(side), "Software\\Velmora\\Moxen Drivers\\x64", 0, nullptr, 0, KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    // The size counts the terminating zero, as REG_SZ data should: "on" is stored as 3 bytes.
    RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   DWORD(value.size() + 1));
    RegCloseKey(key);
}
inline void DeleteSetting(Side side, const std::string &name) {
    HKEY key;
    if (RegOpenKeyExA(SideRoot(side), "Software\\Velmora\\Moxen Drivers\\x64", 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key, name.c_str());
    RegCloseKey(key);
}
inline bool UserKeyExists() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Velmora\\Moxen Drivers\\x64", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}
inline bool ReadUserSetting(const std::string &name, std::string *value) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Velmora\\Moxen Drivers\\x64", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char buf[512] = {0};
    // One byte is held back so that the zeroed buffer still ends the string if the stored data has
    // no terminator. Longer data makes the query fail, and *value stays unchanged.
    DWORD size = sizeof buf - 1, type = 0;
    LONG r = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(buf), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ) return false;
    *value = buf;
    return true;
}
// Removes the user's settings (the user's whole Velmora key).
inline void ClearUserSettings() { RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Velmora"); }
// Removes every setting of both sides (the whole Velmora key).
inline void ClearSettings() {
    RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Velmora");
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Software\\Velmora");
}
#else
inline std::string SideRoot(Side side) {
    const char *env = std::getenv(side == Side::kUser ? "BRELLIN_USER_SETTINGS" : "BRELLIN_MACHINE_SETTINGS");
    // An unset variable gives an empty root, which the clear functions check before removing
    // anything.
    return env ? env : "";
}
inline std::string KeyDir(Side side) { return SideRoot(side) + "/Software/Velmora/Moxen Drivers/x64"; }
inline void MakeDirs(const std::string &path) {
    // Creates each parent before its child: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4.
    // Directories that already exist just make mkdir fail, which is ignored.
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
}
inline void SetSetting(Side side, const std::string &name, const std::string &value) {
    MakeDirs(KeyDir(side));
    std::FILE *f = std::fopen((KeyDir(side) + "/" + name).c_str(), "w");
    if (!f) return;
    std::fputs(value.c_str(), f);
    std::fclose(f);
}
inline void DeleteSetting(Side side, const std::string &name) { unlink((KeyDir(side) + "/" + name).c_str()); }
inline bool UserKeyExists() {
    struct stat st;
    // An empty directory still counts, so deleting the last setting does not make this false.
    return stat(KeyDir(Side::kUser).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
inline bool ReadUserSetting(const std::string &name, std::string *value) {
    std::FILE *f = std::fopen((KeyDir(Side::kUser) + "/" + name).c_str(), "r");
    if (!f) return false;
    char buf[512];
    // Unlike the registry branch, a value over 511 bytes is cut, not refused.
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    *value = buf;
    // Drops one final newline only: "a\n\n" becomes "a\n".
    if (!value->empty() && value->back() == '\n') value->pop_back();
    return true;
}
inline void ClearUserSettings() {
    std::string root = SideRoot(Side::kUser);
    // An empty root or "/" is skipped, since the removal would then start at the top of the file
    // system.
    if (root.size() > 1) std::system(("rm -rf '" + root + "/Software/Velmora'").c_str());
}
inline void ClearSettings() {
    for (Side side : {Side::kUser, Side::kMachine}) {
        std::string root = SideRoot(side);
        if (root.size() > 1) std::system(("rm -rf '" + root + "/Software'").c_str());
    }
}
#endif

}  // namespace brellin_test

#endif
