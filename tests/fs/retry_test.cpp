// The retry rules seen from outside: a chain page read that fails twice and
// then reads, three failures in a row, a page write that fails five times
// and then takes, six failures. Failures are bits the master misreads at a
// chosen slot of each attempt; one clean run tells how long an attempt is.
#include "fs_bus.h"

using namespace fs_test;

namespace {

class Retry : public FsBus {
protected:
    uint64_t Slots() {
        MxSimCounters c = Counters();
        return c.slots[0] + c.slots[1];
    }
    // Slots of the transactions held in the log, oldest first.
    std::vector<int> TransactionSlots() {
        int n = MxSimLogTransactions(brellin_test::kSimPortType, port);
        std::vector<int> slots;
        for (int back = n - 1; back >= 0; --back) {
            MxSimLogEntry entries[512];
            int count = MxSimLogGet(brellin_test::kSimPortType, port, back, entries, 512);
            int total = 0;
            for (int i = 0; i < count && i < 512; ++i) {
                if (entries[i].kind == MXSIM_LOG_BYTE) total += 8;
                if (entries[i].kind == MXSIM_LOG_BIT) total += 1;
            }
            slots.push_back(total);
        }
        return slots;
    }
    // Misreads one bit near the end of each of `count` attempts that are
    // `period` slots long, the first starting now.
    void FailAttempts(int period, int count) {
        ASSERT_EQ(MxSimFault(brellin_test::kSimPortType, port, MXSIM_FAULT_FLIP_READ, period - 4, count, period, 0),
                  MXSIM_OK);
    }

    // A device holding one file of 28 bytes (one page), laid out behind the
    // library's back so that nothing of it is cached; the file opened.
    int16_t OneFileDevice(const Bytes &data) {
        Use(kNvram16);
        PutPacket(0, {0xAA, 0x00, 0x80, 0x03, 0x00, 0x00, 0x00, 'F', 'I', 'L', 'E', 1, 1, 1, 0x00});
        Bytes page = data;
        page.push_back(0);
        PutPacket(1, page);
        VXFileEntry e = Entry("FILE", 1);
        return VXOpenFile(handle, St(), &e);
    }
};

TEST_F(Retry, ChainPageReads) {
    const Bytes data = Pattern(28, 1);
    uint8_t buffer[64];
    // A clean read of the page: one transaction, S slots.
    int16_t h = OneFileDevice(data);
    ASSERT_GE(h, 0);
    uint64_t start = Slots();
    ASSERT_EQ(VXReadFile(handle, St(), h, buffer, 64), 28);
    const int attempt = int(Slots() - start);
    ASSERT_GT(attempt, 256);

    // Two failures, then the page reads: three attempts in all.
    h = OneFileDevice(data);
    ASSERT_GE(h, 0);
    start = Slots();
    FailAttempts(attempt, 2);
    EXPECT_EQ(VXReadFile(handle, St(), h, buffer, 64), 28);
    EXPECT_EQ(Bytes(buffer, buffer + 28), data);
    EXPECT_EQ(int(Slots() - start), 3 * attempt);

    // Three failures in a row end the read.
    h = OneFileDevice(data);
    ASSERT_GE(h, 0);
    start = Slots();
    FailAttempts(attempt, 3);
    EXPECT_EQ(VXReadFile(handle, St(), h, buffer, 64), BR_BAD_STRUCTURE);
    EXPECT_EQ(int(Slots() - start), 3 * attempt);
    MxSimClearFaults(brellin_test::kSimPortType, port);
}

TEST_F(Retry, ChainPageWrites) {
    const Bytes data = Pattern(5, 2);
    // A clean write: the data page's scratchpad write and read-back are the
    // first two transactions, what one failing attempt costs.
    Use(kNvram16);
    ASSERT_EQ(Format(), 1);
    VXFileEntry e = Entry("FILE", 1);
    uint16_t limit = 0;
    int16_t h = VXCreateFile(handle, St(), &limit, &e);
    ASSERT_GE(h, 0);
    MxSimLogClear(brellin_test::kSimPortType, port);
    ASSERT_EQ(VXWriteFile(handle, St(), h, data.data(), 5), 5);
    std::vector<int> transactions = TransactionSlots();
    ASSERT_GE(transactions.size(), 3u);
    const int attempt = transactions[0] + transactions[1];

    // Five failures, then the write takes.
    Use(kNvram16);
    ASSERT_EQ(Format(), 1);
    e = Entry("FILE", 1);
    h = VXCreateFile(handle, St(), &limit, &e);
    ASSERT_GE(h, 0);
    FailAttempts(attempt, 5);
    EXPECT_EQ(VXWriteFile(handle, St(), h, data.data(), 5), 5);
    EXPECT_EQ(MxSimFaultsPending(brellin_test::kSimPortType, port), 0);
    Bytes back;
    EXPECT_EQ(Read("FILE", 1, &back), 5);
    EXPECT_EQ(back, data);

    // Six: the write fails, the directory is untouched and the handle stays
    // open for another try.
    Use(kNvram16);
    ASSERT_EQ(Format(), 1);
    e = Entry("FILE", 1);
    h = VXCreateFile(handle, St(), &limit, &e);
    ASSERT_GE(h, 0);
    FailAttempts(attempt, 6);
    EXPECT_EQ(VXWriteFile(handle, St(), h, data.data(), 5), BR_WRITE_FAILED);
    EXPECT_EQ(Packet(0), (Bytes{0xAA, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00}));
    MxSimClearFaults(brellin_test::kSimPortType, port);
    EXPECT_EQ(VXWriteFile(handle, St(), h, data.data(), 5), 5);
}

}  // namespace
