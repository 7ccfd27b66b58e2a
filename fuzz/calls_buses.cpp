// The call-sequence target's buses (see calls_buses.h).
#include "calls_buses.h"

#include "devices.h"
#include "harness.h"

#include <string>

namespace fuzz {
namespace {

// Ports where the buses are built: never the ones the inputs run on.
constexpr int kBuildOffset = 14;

// The target picks a device by index modulo 12, the count here, so a thirteenth family would be
// out of its reach by index.
const uint8_t kMixedFamilies[] = {0x0C, 0x06, 0x1D, 0x23, 0x14, 0x20, 0x18, 0x21, 0x01, 0x0A, 0x08, 0x1C};
const uint8_t kEpromFamilies[] = {0x0B, 0x09, 0x12, 0x13, 0x11};

// Indexed by port number, which therefore has to stay 0 or 1.
std::string g_text[2];

std::string Build(int port, const uint8_t *families, int count) {
    int build = port + kBuildOffset;
    MxSimReset(kSim, build);
    int32_t h = SessionOn(build);
    HoldsGoTo(build);
    for (int i = 0; i < count; ++i) {
        int index = -1;
        // The index in the serial number keeps the ROM numbers distinct even if a family is listed
        // twice.
        MxSimAddFamily(kSim, build, families[i], 0x4C0000 + uint64_t(i), &index);
        Exact state(BRELLIN_STATE_SIZE);
        if (!SelectDevice(h, state.data(), build, index)) continue;
        const FamilyFacts *f = FamilyByCode(families[i]);
        // Odd indexes get the tree and even ones the rewritten content, so reordering a family
        // list changes what its devices hold.
        if (f && f->memory_type != 9) FillDevice(h, state.data(), f->memory_type, i % 2 ? Fill::kTree : Fill::kRewritten);
    }
    // The first call only measures; the extra byte takes the terminator and is then trimmed off.
    int size = MxSimSaveText(kSim, build, nullptr, 0);
    std::string text(size_t(size) + 1, '\0');
    MxSimSaveText(kSim, build, &text[0], size + 1);
    text.resize(size_t(size));
    return text;
}

}  // namespace

void PrepareCallBuses() {
    if (!g_text[0].empty()) return;
    g_text[kMixedPort] = Build(kMixedPort, kMixedFamilies, int(sizeof kMixedFamilies));
    g_text[kEpromPort] = Build(kEpromPort, kEpromFamilies, int(sizeof kEpromFamilies));
}

void LoadCallBuses() {
    for (int port : {kMixedPort, kEpromPort}) {
        FUZZ_CHECK(MxSimLoadText(kSim, port, g_text[port].c_str()) == MXSIM_OK, "bus text of port %d", port);
        // An earlier input may have cut the power.
        MxSimSetPower(kSim, port, 1);
    }
}

}  // namespace fuzz
