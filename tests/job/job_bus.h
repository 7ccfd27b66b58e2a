// A simulated bus with one EPROM device selected, the helpers the program
// job tests share, and an EPROM-aware reading of the device taken straight
// from the simulator's memory (data and status), independent of the library.
#ifndef BRELLIN_TESTS_JOB_JOB_BUS_H
#define BRELLIN_TESTS_JOB_JOB_BUS_H

#include "brellin_format.h"
#include "packet_format.h"
#include "sim_bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace job_test {

using Bytes = std::vector<uint8_t>;

constexpr int kPageBytes = BRELLIN_PAGE_SIZE;
constexpr int kSim = brellin_test::kSimPortType;

// The EPROM families the tests use, and one of each other kind.
constexpr int kEpromType2 = 0x09;   // 4 pages, status page 0 only
constexpr int kEpromType3 = 0x0B;   // 64 pages, bitmap in status memory
constexpr int kEpromType4 = 0x12;   // 4 pages, status page 0 only
constexpr int kEpromType3Small = 0x13;  // type 3, 16 pages
constexpr int kEpromType3Large = 0x0F;  // type 3, 256 pages
constexpr int kNvram = 0x0C;        // type 1, 256 pages

// Job page record of the state buffer (the caller-visible layout).
constexpr int kJobFlag = BRELLIN_JOB_ACTIVE;
constexpr int kJobBitmap = BRELLIN_JOB_BITMAP;
constexpr int kJobCreated = BRELLIN_JOB_FOUND_BITMAP;
constexpr int kJobPages = BRELLIN_JOB_PAGES;
constexpr int kJobRecord = BRELLIN_JOB_RECORD_SIZE;

inline Bytes Pattern(int length, int seed) {
    Bytes b(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) b[size_t(i)] = uint8_t(seed * 29 + i * 11 + (i >> 2));
    return b;
}

inline VXFileEntry Entry(const char *name, int extension) {
    VXFileEntry e;
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.name, name, 4);
    e.extension = uint8_t(extension);
    return e;
}

// The device as the simulator holds it, read through the EPROM rules:
// inverted status memory, redirections followed, packets checked.
struct Eprom {
    int type = 0;         // 2, 3 or 4
    int pages = 0;
    Bytes data;           // all data pages
    Bytes status;         // all status memory

    bool Used(int page) const;
    int Redirection(int page) const;   // 0 = not redirected
    bool Locked(int page) const;
    // The page a read of page ends on, following redirections (-1: a loop).
    int Final(int page) const;
    // The packet data of the page as first written (redirections followed),
    // or {0xEE, 0xEE, 0xEE} when that page holds no sound packet.
    Bytes Packet(int page) const;
    const uint8_t *Raw(int page) const { return data.data() + page * kPageBytes; }
};

// What the structure check finds: every chain bounded, directories of whole
// records with control entries, page counts as recorded, no page reached
// twice, every page reached (and the page it is redirected to) in use.
struct Structure {
    std::string error;                   // empty when sound
    std::map<std::string, Bytes> files;  // "/DIR/NAME.ext" -> content
    std::vector<std::string> dirs;
};
Structure CheckStructure(const Eprom &e);

class JobBus : public brellin_test::SimBus {
protected:
    int dev = -1;
    int family = 0;

    void Use(int family_code);
    Eprom Device();

    int16_t Job() { return VXCreateProgramJob(handle, St()); }
    int16_t Do() { return VXDoProgramJob(handle, St()); }
    int JobFlag() { return state[kJobFlag]; }
    uint8_t *JobRecord(int page) { return state.data() + kJobPages + kJobRecord * page; }

    // Marks pages used on the device (programs their page-use bits).
    void MarkUsedOnDevice(const std::vector<int> &pages);
    // Puts a packet into the open job as the page layer's write does.
    void PutJobPacket(int page, const Bytes &data);

    int16_t Format() { return VXFormat(handle, St()); }
    int16_t Create(const char *name, int extension, const Bytes &data);
    int16_t Read(const char *name, int extension, Bytes *out);
    int16_t Delete(const char *name, int extension) {
        VXFileEntry e = Entry(name, extension);
        return VXDeleteFile(handle, St(), &e);
    }
    int16_t MakeDir(const char *name) {
        uint8_t n[4];
        std::memcpy(n, name, 4);
        return VXDirectoryMR(handle, St(), 0, n);
    }
    int16_t ChDir(const std::vector<std::string> &names);
    // Creates an add-only file (extension 100) and writes count bytes.
    int16_t CreateAdd(const char *name, uint16_t operation, uint16_t offset, const Bytes &data);
    int16_t Append(const char *name, uint16_t operation, uint16_t offset, const Bytes &data);
    int16_t Terminate(const char *name) {
        VXFileEntry e = Entry(name, 100);
        return VXTerminateAddFile(handle, St(), &e);
    }
};

}  // namespace job_test

#endif
