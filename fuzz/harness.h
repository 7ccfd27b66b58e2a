// What the fuzz targets share: a simulated bus that lives in memory only,
// a frozen clock and simulated waits, the page cache emptied between inputs,
// a reader of the input bytes, and the check that turns a broken promise
// into a crash libFuzzer keeps.
#ifndef BRELLIN_FUZZ_HARNESS_H
#define BRELLIN_FUZZ_HARNESS_H

#include "brellin.h"
#include "model.h"
#include "moxensim.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz {

constexpr int kSim = 1;  // the simulated bus's port type

// Once per process: no bus files, a clock that stands still, waits that
// cost simulated bus time only, and a session on each port the target uses.
void InitHarness();
// Before every input: the library's page cache holds nothing, and the clock
// moves on (so nothing cached by a previous input could still be valid).
void FreshInput();
// Moves the frozen clock on by milliseconds (cached pages run out).
void AdvanceClock(uint32_t milliseconds);
// A session on the simulated bus of port number port (kept for the process).
int32_t SessionOn(int port);
// The waits of the library become hold time of this port's bus.
void HoldsGoTo(int port);

// Stops the process with a message when a promise is broken; libFuzzer
// keeps the input that did it.
[[noreturn]] void Broken(const char *what, ...);
#define FUZZ_CHECK(condition, ...)          \
    do {                                    \
        if (!(condition)) ::fuzz::Broken(__VA_ARGS__); \
    } while (0)

// With FUZZ_TRACE set in the environment, prints what a target does (for
// looking into an input by hand).
void Trace(const char *what, ...);

// Reads the input front to back; past the end everything reads as zero.
class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return pos_ >= size_; }
    size_t Left() const { return pos_ < size_ ? size_ - pos_ : 0; }
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t Word() {
        uint16_t lo = Byte();
        return uint16_t(lo | (Byte() << 8));
    }
    int16_t Short() { return int16_t(Word()); }
    int32_t Long() {
        uint32_t lo = Word();
        return int32_t(lo | (uint32_t(Word()) << 16));
    }
    // n bytes (fewer at the end of the input, the rest filled).
    void Fill(uint8_t *out, size_t n, uint8_t fill) {
        for (size_t i = 0; i < n; ++i) out[i] = pos_ < size_ ? data_[pos_++] : fill;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// A file entry of name (4 characters) and extension.
VXFileEntry EntryFor(const char *name, int extension);
// length bytes of a pattern that differs with seed.
Bytes Pattern(int length, int seed);

// Device memory as the simulator holds it.
Bytes DeviceMemory(int port, int index, int space);
// The model of device index of the bus, read from the simulator.
Model ModelOf(int port, int index, const FamilyFacts &family);

// Memory of exactly n bytes on the heap, so that the address sanitizer
// sees any access beyond it.
class Exact {
public:
    explicit Exact(size_t n, uint8_t fill = 0) : bytes_(n ? n : 1, fill), size_(n) {}
    uint8_t *data() { return bytes_.data(); }
    size_t size() const { return size_; }
    uint8_t &operator[](size_t i) { return bytes_[i]; }

private:
    std::vector<uint8_t> bytes_;
    size_t size_;
};

// Whether memory at got starts with the bytes of want (any want, empty too).
inline bool Holds(const uint8_t *got, const Bytes &want) {
    for (size_t i = 0; i < want.size(); ++i)
        if (got[i] != want[i]) return false;
    return true;
}

// A status a library function may return: a count or one of the codes.
bool KnownStatus(int32_t r);

}  // namespace fuzz

#endif
