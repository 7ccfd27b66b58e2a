// Loading a library at run time from a test, the way the library loads its
// sub-drivers, so that a test shares the module the library loaded.
#ifndef BRELLIN_TESTS_DYNLIB_H
#define BRELLIN_TESTS_DYNLIB_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>

#include <cstring>
#include <string>
#endif

namespace brellin_test {

#if defined(_WIN32)
inline void *LoadLib(const char *name) { return reinterpret_cast<void *>(LoadLibraryA(name)); }
inline void *Sym(void *lib, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
inline void FreeLib(void *lib) { FreeLibrary(static_cast<HMODULE>(lib)); }
// True while the process holds the library (without loading it).
inline bool IsLoaded(const char *name) { return GetModuleHandleA(name) != nullptr; }
#else
// A bare file name is a library built next to the tests (BRELLIN_TEST_BIN_DIR,
// set by brellin_add_test): it is loaded by that path, because the loader's
// own search depends on who calls it (under a sanitizer its interceptor
// does, which carries no run path).
inline std::string TestLibPath(const char *name) {
    if (std::strchr(name, '/')) return name;
    return std::string(BRELLIN_TEST_BIN_DIR) + "/" + name;
}
inline void *LoadLib(const char *name) { return dlopen(TestLibPath(name).c_str(), RTLD_NOW | RTLD_LOCAL); }
inline void *Sym(void *lib, const char *name) { return dlsym(lib, name); }
inline void FreeLib(void *lib) { dlclose(lib); }
inline bool IsLoaded(const char *name) {
    void *lib = dlopen(TestLibPath(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (lib) dlclose(lib);
    return lib != nullptr;
}
#endif

// File name of a test library built next to the tests.
#if defined(_WIN32)
#define BRELLIN_TEST_LIB(base) base ".dll"
#else
#define BRELLIN_TEST_LIB(base) "lib" base ".so"
#endif

}  // namespace brellin_test

#endif
