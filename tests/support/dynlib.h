// Loading a library at run time from a test, the way the library loads its
// sub-drivers, so that a test shares the module the library loaded.
#ifndef BRELLIN_TESTS_DYNLIB_H
#define BRELLIN_TESTS_DYNLIB_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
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
inline void *LoadLib(const char *name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }
inline void *Sym(void *lib, const char *name) { return dlsym(lib, name); }
inline void FreeLib(void *lib) { dlclose(lib); }
inline bool IsLoaded(const char *name) {
    void *lib = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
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
