// A test fixture with a session on an empty simulated bus: add devices in
// one line each, select one as the current device, and look at what crossed
// the bus through the simulator's control interface.
#ifndef BRELLIN_TESTS_SIM_BUS_H
#define BRELLIN_TESTS_SIM_BUS_H

#include "brellin.h"
#include "moxensim.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace brellin_test {

constexpr int kSimPortType = 1;  // the built-in port type of the simulated bus

// Opens the file from names and renames it to to; the rename's result (or
// the open's failure). The handle is closed either way.
inline int16_t RenameFile(int32_t handle, void *state, VXFileEntry from, VXFileEntry to) {
    int16_t h = VXOpenFile(handle, state, &from);
    if (h < 0) return h;
    int16_t r = VXReNameFile(handle, state, uint16_t(h), &to);
    if (r < 0) VXCloseFile(handle, state, uint16_t(h));
    return r;
}

class SimBus : public ::testing::Test {
protected:
    int port = 0;
    int32_t handle = 0;
    std::vector<uint8_t> state = std::vector<uint8_t>(BRELLIN_STATE_SIZE, 0);

    void SetUp() override {
        ASSERT_EQ(MxSimReset(kSimPortType, port), MXSIM_OK);
        handle = VXExtendedStartSession(int16_t(port), kSimPortType, nullptr);
        ASSERT_GT(handle, 0) << "session on the simulated bus";
    }
    void TearDown() override {
        if (handle > 0) VXEndSession(handle);
    }

    void *St() { return state.data(); }

    // Adds a device of a family with a serial number; returns its index.
    int Add(int family, uint64_t serial) {
        int index = -1;
        EXPECT_EQ(MxSimAddFamily(kSimPortType, port, family, serial, &index), MXSIM_OK);
        return index;
    }
    std::vector<uint8_t> Rom(int index) {
        std::vector<uint8_t> rom(8);
        EXPECT_EQ(MxSimGetRom(kSimPortType, port, index, rom.data()), MXSIM_OK);
        return rom;
    }
    // Makes the device the port record's current device (VXRom set).
    void Select(int index) { SetRom(Rom(index)); }
    void SetRom(const std::vector<uint8_t> &rom) {
        int16_t words[8];
        for (int i = 0; i < 8; ++i) words[i] = rom[i];
        ASSERT_EQ(VXRom(handle, St(), words), 1);
    }
    std::vector<uint8_t> CurrentRom() {
        int16_t words[8] = {0};
        EXPECT_EQ(VXRom(handle, St(), words), 1);
        std::vector<uint8_t> rom(8);
        for (int i = 0; i < 8; ++i) rom[i] = uint8_t(words[i]);
        return rom;
    }
    std::vector<uint8_t> ReadMem(int index, int space, int address, int length) {
        std::vector<uint8_t> data(length);
        EXPECT_EQ(MxSimReadMem(kSimPortType, port, index, space, address, data.data(), length), length);
        return data;
    }
    void WriteMem(int index, int space, int address, const std::vector<uint8_t> &data) {
        EXPECT_EQ(MxSimWriteMem(kSimPortType, port, index, space, address, data.data(), int(data.size())),
                  int(data.size()));
    }
    MxSimCounters Counters() {
        MxSimCounters c;
        std::memset(&c, 0, sizeof c);
        EXPECT_EQ(MxSimGetCounters(kSimPortType, port, &c), MXSIM_OK);
        return c;
    }
};

}  // namespace brellin_test

#endif
