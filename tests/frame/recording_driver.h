// The test side of the recording sub-driver: its control functions, looked
// up in the same module the library loaded.
#ifndef BRELLIN_TESTS_RECORDING_DRIVER_H
#define BRELLIN_TESTS_RECORDING_DRIVER_H

#include "dynlib.h"

#include <cstdint>
#include <string>

namespace brellin_test {

// Loads the module at the given path and looks up its control functions by name, so that a test
// can set the driver's answers and read back its record. A test sets answers, runs library calls,
// then uses Take to get what was recorded and start afresh. The calls affect the library's driver
// only if both hold the same loaded module. Nothing here unloads it.
struct RecordingDriver {
    void *lib = nullptr;
    int (*log)(char *, int) = nullptr;
    void (*clear)() = nullptr;
    void (*set_speed)(int) = nullptr;
    void (*set_reset)(int) = nullptr;
    void (*set_port_ready)(int) = nullptr;
    void (*set_valid)(int) = nullptr;
    void (*set_start_result)(int32_t) = nullptr;
    void (*set_echo_xor)(int) = nullptr;
    void (*set_rom)(const uint8_t *, int) = nullptr;

    explicit RecordingDriver(const char *file) {
        lib = LoadLib(file);
        // After a failed load lib and the function pointers stay null, so check lib before calling
        // a method.
        if (!lib) return;
        log = reinterpret_cast<int (*)(char *, int)>(Sym(lib, "RecLog"));
        clear = reinterpret_cast<void (*)()>(Sym(lib, "RecClear"));
        set_speed = reinterpret_cast<void (*)(int)>(Sym(lib, "RecSetSpeed"));
        set_reset = reinterpret_cast<void (*)(int)>(Sym(lib, "RecSetReset"));
        set_port_ready = reinterpret_cast<void (*)(int)>(Sym(lib, "RecSetPortReady"));
        set_valid = reinterpret_cast<void (*)(int)>(Sym(lib, "RecSetValid"));
        set_start_result = reinterpret_cast<void (*)(int32_t)>(Sym(lib, "RecSetStartResult"));
        set_echo_xor = reinterpret_cast<void (*)(int)>(Sym(lib, "RecSetEchoXor"));
        set_rom = reinterpret_cast<void (*)(const uint8_t *, int)>(Sym(lib, "RecSetRom"));
    }
    std::string Log() {
        char buf[8192];
        // The string is built up to the first NUL, so the record must fit in 8192 bytes with its
        // terminator.
        log(buf, sizeof buf);
        return buf;
    }
    // What the driver received since the last call.
    std::string Take() {
        std::string s = Log();
        clear();
        return s;
    }
    // Back to healthy answers.
    void Healthy() {
        set_speed(0);
        set_reset(1);
        set_port_ready(1);
        set_valid(1);
        set_start_result(0);
        set_echo_xor(0);
        // Cleared last, so the next Take holds nothing from before the reset.
        clear();
    }
};

}  // namespace brellin_test

#endif
