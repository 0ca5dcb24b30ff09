// Request execution: the address and logical unit a request goes out with,
// the wait for its end, the withdrawal after its time-out, the command trace
// of a failure, and the events it leaves behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CDR/tnDrvLib.h"
#include "FakeTransports.h"
#include "runtime/Memo.h"
#include "runtime/Threads.h"

namespace {

using fake::FakeTransport;
using Mode = FakeTransport::Mode;

// Counts the entries of /proc/self/fd. These include the dot entries and the descriptor opendir
// itself holds, so only the difference between two calls means anything. It returns -1 when the
// directory can't be read. The tests compare counts to see that no request's event is left open.
int OpenDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// A device with a drive selected at adapter 1, target 0, unit 0 and a memo.
class Execute : public ::testing::Test {
protected:
    // Adapter 1, target 0, unit 0 make a selected drive. Pointing DebugWindow at memo sends every
    // logged command line into memo.lines.
    Execute() {
        dev.HaId = 1;
        dev.Target = 0;
        dev.Lun = 0;
        dev.DebugWindow = &memo;
    }
    rt::TLinesMemo memo;
    TSCSIDevice dev{nullptr};
    // Counts the beeps raised while the fixture lives; the odd-length checks read it.
    fake::BeepCounter beeps;
};

TEST_F(Execute, NothingIsSentWithoutATransportOrADrive) {
    const int fds = OpenDescriptors();
    // No FakeTransport exists yet, so no transport is loaded for this first half.
    ASSERT_FALSE(ASPILoaded);
    auto srb = fake::Request({0x00}, SRB_EVENT_NOTIFY, nullptr, 1);
    // Stale failure state is planted first: ExecuteSRB must clear LastError, TargetBusy and the
    // sense bytes even when it sends nothing.
    dev.LastError = "old";
    dev.TargetBusy = true;
    dev.LastSense[12] = 0x3A;
    // A refused request keeps its status at SS_PENDING and gets no completion event in
    // SRB_PostProc.
    EXPECT_EQ(dev.ExecuteSRB(srb, 5000), SS_NOT_SENT);
    EXPECT_EQ(srb.SRB_Status, SS_PENDING);
    EXPECT_EQ(w32::HANDLE{srb.SRB_PostProc}, nullptr);
    EXPECT_FALSE(SRBSucceeded(srb));
    EXPECT_EQ(dev.LastError, "");
    EXPECT_FALSE(dev.TargetBusy);
    EXPECT_EQ(dev.LastSense[12], 0);

    FakeTransport transport;
    // With a transport loaded, HaId 254 means no drive is selected, and again nothing goes out.
    dev.HaId = 254;
    EXPECT_EQ(dev.ExecuteSRB(srb, 5000), SS_NOT_SENT);
    EXPECT_EQ(srb.SRB_Status, SS_PENDING);
    EXPECT_FALSE(SRBSucceeded(srb));
    EXPECT_TRUE(transport.Sent().empty());
    EXPECT_EQ(beeps.Beeps(), 0) << "an odd length beeps only when the request goes out";
    // Neither refused request opened an event, so the descriptor count is unchanged.
    EXPECT_EQ(OpenDescriptors(), fds);
}

TEST_F(Execute, RequestGoesOutWithTheAddressAndTheUnitInCdbByteOne) {
    struct Case {
        uint8_t lun, builderByte1, sentByte1;
    };
    // The unit goes into the top three bits of byte 1 and the builder's low five bits stay. Unit 1
    // with 0x02 gives 0x20|0x02 = 0x22. Unit 0 with 0xE2 drops 0xE0, leaving 0x02. Unit 7 with
    // 0x1F gives 0xE0|0x1F = 0xFF. Unit 2 with 0x00 gives 0x40.
    for (Case c : {Case{1, 0x02, 0x22}, Case{0, 0xE2, 0x02}, Case{7, 0x1F, 0xFF}, Case{2, 0x00, 0x40}}) {
        // A fresh transport per case keeps Sent() down to this one request.
        FakeTransport transport;
        dev.HaId = 3;
        dev.Target = 0x0C;
        dev.Lun = c.lun;
        auto srb = fake::Request({0x12, c.builderByte1, 0, 0, 0x60, 0});
        EXPECT_EQ(dev.ExecuteSRB(srb, 10000), SS_COMP);
        ASSERT_EQ(transport.Sent().size(), 1u);
        const SRB_ExecSCSICmd sent = transport.Sent()[0];
        EXPECT_EQ(sent.SRB_Cmd, SC_EXEC_SCSI_CMD);
        EXPECT_EQ(sent.SRB_HaId, 3);
        EXPECT_EQ(sent.SRB_Target, 0x0C);
        EXPECT_EQ(sent.SRB_Lun, c.lun);
        EXPECT_EQ(sent.CDBByte[1], c.sentByte1) << "unit " << int(c.lun);
        EXPECT_EQ(sent.CDBByte[4], 0x60);
        EXPECT_NE(w32::HANDLE{sent.SRB_PostProc}, nullptr) << "the event bit asks for a completion event";
        EXPECT_TRUE(SRBSucceeded(srb));
    }
    FakeTransport transport;
    // Flags 0 carry no SRB_EVENT_NOTIFY, so this request goes out without an event and still
    // counts as succeeded.
    auto noEvent = fake::Request({0x00}, 0);
    dev.ExecuteSRB(noEvent, 5000);
    EXPECT_EQ(w32::HANDLE{transport.Sent().at(0).SRB_PostProc}, nullptr);
    EXPECT_TRUE(SRBSucceeded(noEvent));
}

TEST_F(Execute, OddBufferLengthBeepsOnceAndIsSentAllTheSame) {
    FakeTransport transport;
    uint8_t buf[64] = {};
    // Even lengths, zero included, raise no beep.
    for (uint32_t len : {0u, 2u, 64u}) {
        auto srb = fake::Request({0x28}, SRB_EVENT_NOTIFY | SRB_DIR_IN, buf, len);
        dev.ExecuteSRB(srb, 10000);
    }
    EXPECT_EQ(beeps.Beeps(), 0);
    // Length 63 is odd, so it beeps once; it is still sent, making four requests sent in all.
    auto odd = fake::Request({0x28}, SRB_EVENT_NOTIFY | SRB_DIR_IN, buf, 63);
    dev.ExecuteSRB(odd, 10000);
    EXPECT_EQ(beeps.Beeps(), 1);
    EXPECT_EQ(transport.Sent().size(), 4u);
    EXPECT_TRUE(SRBSucceeded(odd));
}

TEST_F(Execute, SuccessAfterAFailureLeavesTheLastCommandFieldsClear) {
    FakeTransport transport;
    // TEST UNIT READY (0x00) gets a NOT READY check condition with additional sense 0x3A; any
    // other opcode succeeds.
    transport.answer = [](const SRB_ExecSCSICmd& srb) {
        return srb.CDBByte[0] == 0x00 ? fake::CheckCondition(2, 0x3A, 0x00) : fake::Reply{};
    };
    auto failing = fake::Request({0x00});
    dev.ExecuteSRB(failing, 5000);
    EXPECT_FALSE(SRBSucceeded(failing));
    EXPECT_EQ(dev.LastError, "NOT READY (MEDIUM NOT PRESENT)");
    // LastSense keeps the sense data, with the additional sense code at byte 12.
    EXPECT_EQ(dev.LastSense[12], 0x3A);

    // A host error with target status 0x08 and no sense is what sets TargetBusy.
    transport.answer = [](const SRB_ExecSCSICmd&) { return fake::Reply{SS_ERR, 0, 0x08, {}, {}}; };
    auto busy = fake::Request({0x2A});
    dev.ExecuteSRB(busy, 10000);
    EXPECT_TRUE(dev.TargetBusy);

    // A plain success afterwards must reset every field the two failures set, down to each
    // LastSense byte.
    transport.answer = [](const SRB_ExecSCSICmd&) { return fake::Reply{}; };
    auto fine = fake::Request({0x2A});
    dev.ExecuteSRB(fine, 10000);
    EXPECT_TRUE(SRBSucceeded(fine));
    EXPECT_EQ(dev.LastError, "");
    EXPECT_FALSE(dev.TargetBusy);
    for (uint8_t b : dev.LastSense) EXPECT_EQ(b, 0);
}

TEST_F(Execute, FailedModeSenseWritesTheCommandLine) {
    FakeTransport transport;
    transport.answer = [](const SRB_ExecSCSICmd&) { return fake::CheckCondition(5, 0x24, 0x00); };
    uint8_t page[254];
    for (int i = 0; i < 254; ++i) page[i] = static_cast<uint8_t>(i);
    // Flags 0x48 are SRB_EVENT_NOTIFY|SRB_DIR_IN. The CDB asks for 0xFE = 254 bytes, and the
    // buffer is filled with 0..253 so each logged byte shows its own index.
    auto srb = fake::Request({0x5A, 0x00, 0x2A, 0, 0, 0, 0, 0x00, 0xFE, 0}, 0x48, page, 254);
    dev.ExecuteSRB(srb, 10000);
    ASSERT_EQ(memo.lines.size(), 1u);
    // The line reads: the name padded to 22, then the opcode in parentheses, then {flags|CDB
    // length} in hex. Next come HaId:Target:Lun, the <04> field and the buffer length in hex with
    // at least four digits. Then CDB bytes 1 through 15 follow, and after the bar the first 65
    // buffer bytes (00 through 40) and the decoded sense.
    EXPECT_EQ(memo.lines[0],
              "<<< MODE SENSE (10)        (5A) {48|0A} - 1:0:0 <04> [00FE] "
              "00 2A 00 00 00 00 00 FE 00 00 00 00 00 00 00  | "
              "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B "
              "1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36 37 "
              "38 39 3A 3B 3C 3D 3E 3F 40  ILLEGAL REQUEST (INVALID FIELD IN CDB)");
}

TEST_F(Execute, CommandLineShowsTheNameOrTheCodeAndAtMost65BufferBytes) {
    FakeTransport transport;
    // Host status 0x11 with no target status decodes as SELECTION TIMEOUT for every length.
    transport.answer = [](const SRB_ExecSCSICmd&) { return fake::Reply{SS_ERR, 0x11, 0, {}, {}}; };
    dev.HaId = 2;
    dev.Target = 0x0B;
    dev.Lun = 1;
    // The buffer holds 64 KiB of 0xAB, so even the largest case has bytes behind its length.
    std::vector<uint8_t> buf(0x10000, 0xAB);
    struct Case {
        uint32_t length;
        const char* shownLength;
        int shownBytes;
    };
    // The cases trace the cap. Length 0 shows no bar at all; 1, 64 and 65 show that many bytes;
    // 2048, 63488 and 65536 show only 65. 65536 is 0x10000, which widens the length field to five
    // digits.
    for (Case c : {Case{0, "0000", 0}, Case{1, "0001", 1}, Case{64, "0040", 64}, Case{65, "0041", 65},
                   Case{2048, "0800", 65}, Case{63488, "F800", 65}, Case{65536, "10000", 65}}) {
        SCOPED_TRACE(c.length);
        memo.lines.clear();
        // 0x5E has no name, so its hex code stands in the name's place. Flags 0x40|0x10 with three
        // CDB bytes give {50|03}. Unit 1 turns byte 1 from 0x01 into 0x21, and target 0x0B shows
        // as a bare B.
        auto srb = fake::Request({0x5E, 0x01, 0x02}, SRB_EVENT_NOTIFY | SRB_DIR_OUT, buf.data(), c.length);
        dev.ExecuteSRB(srb, 10000);
        std::string bytes;
        for (int i = 0; i < c.shownBytes; ++i) bytes += "AB ";
        const std::string expected = std::string("<<< 5E (5E) {50|03} - 2:B:1 <04> [") + c.shownLength +
                                     "] 21 02 00 00 00 00 00 00 00 00 00 00 00 00 00  " +
                                     (c.length ? "| " + bytes : "") + " SELECTION TIMEOUT";
        ASSERT_EQ(memo.lines.size(), 1u);
        EXPECT_EQ(memo.lines[0], expected);
    }
}

TEST_F(Execute, CommandLineOfALengthWithoutABufferShowsNoBytes) {
    FakeTransport transport;
    transport.answer = [](const SRB_ExecSCSICmd&) { return fake::CheckCondition(3, 0x11, 0x00); };
    // A null buffer with length 2048 still shows [0800] and the bar, but no byte follows it. The
    // count of one block appears in CDB byte 8.
    EXPECT_FALSE(dev.Read10(0, 1, nullptr, 2048));
    ASSERT_EQ(memo.lines.size(), 1u);
    EXPECT_EQ(memo.lines[0], "<<< " + CommandNames()[0x28] +
                                 " (28) {48|0A} - 1:0:0 <04> [0800] "
                                 "00 00 00 00 00 00 00 01 00 00 00 00 00 00 00  |  "
                                 "MEDIUM ERROR (UNRECOVERED READ ERROR)");
}

TEST_F(Execute, PollingAndQueryFailuresAreDecodedButNotLogged) {
    FakeTransport transport;
    transport.answer = [](const SRB_ExecSCSICmd&) { return fake::CheckCondition(2, 0x3A, 0x02); };
    // These opcodes have their sense decoded into LastError but write no line to the memo.
    for (uint8_t op : {0x00, 0x01, 0x12, 0x23, 0x43, 0x46, 0x51, 0x52, 0x5C}) {
        auto srb = fake::Request({op});
        dev.ExecuteSRB(srb, 10000);
        EXPECT_EQ(dev.LastError, "NOT READY (MEDIUM NOT PRESENT - TRAY OPEN)") << int(op);
    }
    EXPECT_TRUE(memo.lines.empty());
    // These three opcodes are logged, one line each.
    for (uint8_t op : {0x03, 0x5A, 0xA1}) {
        auto srb = fake::Request({op});
        dev.ExecuteSRB(srb, 10000);
    }
    EXPECT_EQ(memo.lines.size(), 3u);

    // Without a DebugWindow, a logged opcode still has its sense decoded, and nothing reaches the
    // memo.
    dev.DebugWindow = nullptr;
    auto srb = fake::Request({0x5A});
    dev.ExecuteSRB(srb, 10000);
    EXPECT_EQ(dev.LastError, "NOT READY (MEDIUM NOT PRESENT - TRAY OPEN)");
    EXPECT_EQ(memo.lines.size(), 3u);
}

TEST(CommandNames, NamedCodesArePaddedTo22AndOthersAreHex) {
    const auto& names = CommandNames();
    // Named entries are padded with blanks to 22 characters, and longer names are cut to 22
    // (0x4A). Unnamed codes are two hex digits.
    EXPECT_EQ(names[0x00], "TEST UNIT READY       ");
    EXPECT_EQ(names[0x23], "READ FORMAT CAPACITIES");
    EXPECT_EQ(names[0x52], "READ TRACK INFORMATION");
    EXPECT_EQ(names[0x4A], "GET EVENT/STATUS NOTIF");
    EXPECT_EQ(names[0xBF], "SEND DVD STRUCTURE    ");
    EXPECT_EQ(names[0x02], "02");
    EXPECT_EQ(names[0xFF], "FF");
    int named = 0;
    // Every entry is either 22 or 2 characters long, and exactly 51 are named.
    for (const auto& n : names) {
        if (n.size() == 22) ++named;
        else EXPECT_EQ(n.size(), 2u);
    }
    EXPECT_EQ(named, 51);
    // A second call returns the same address, so the table is built once and handed out by
    // reference.
    EXPECT_EQ(&CommandNames(), &names) << "filled once";
}

TEST_F(Execute, RequestThatNeverEndsIsWithdrawnAfterItsTimeOut) {
    // Mode::Never: the layer takes the request and never ends it, so the 50 ms time-out runs out.
    FakeTransport transport(Mode::Never);
    auto srb = fake::Request({0x5A, 0, 0x2A});
    srb.SRB_TargStat = 0;
    // ExecuteSRB still returns SS_COMP. The time-out shows only in the block, as SS_ERR with host
    // status 0x09, and it leaves no LastError and no line.
    EXPECT_EQ(dev.ExecuteSRB(srb, 50), SS_COMP);
    EXPECT_EQ(srb.SRB_Status, SS_ERR);
    EXPECT_EQ(srb.SRB_HaStat, 0x09);
    EXPECT_FALSE(SRBSucceeded(srb));
    EXPECT_EQ(dev.LastError, "");
    EXPECT_TRUE(memo.lines.empty()) << "a time-out is not logged";
    // Exactly one abort goes out for the withdrawn request.
    ASSERT_EQ(transport.Aborted().size(), 1u);
    // The abort names the block the layer holds, which is the request's own.
    const void* held = transport.Blocks().at(0);
    EXPECT_NE(held, &srb);
    EXPECT_EQ(transport.Aborted()[0], held);
    // AbortBlock lives on the device. It addresses the request's adapter, and its SRB_ToAbort
    // points at the block the layer holds.
    EXPECT_EQ(dev.AbortBlock.SRB_Cmd, SC_ABORT_SRB);
    EXPECT_EQ(dev.AbortBlock.SRB_HaId, 1);
    EXPECT_EQ(static_cast<const void*>(dev.AbortBlock.SRB_ToAbort), held);
}

TEST_F(Execute, WithdrawnRequestThatTheLayerNeverEndsStillComesBack) {
    {
        FakeTransport transport(Mode::Never);
        // With abortEnds false, the abort does not end the request either, yet ExecuteSRB must
        // still return with the time-out status.
        transport.abortEnds = false;
        auto srb = fake::Request({0x2A});
        dev.ExecuteSRB(srb, 20);
        EXPECT_EQ(srb.SRB_Status, SS_ERR);
        EXPECT_EQ(srb.SRB_HaStat, 0x09);
        EXPECT_EQ(transport.Aborted().size(), 1u);
    }
    UnloadASPI();  // frees what the layer held
}

// A layer that ends a withdrawn request only after the call has returned
// (long after the grace), or never, writes into the request's own block,
// event and buffer: the caller's block and buffer, and the frame of a
// command's builder, no longer change. What the layer holds stays until it
// has ended the request (freed by the next request) or the transport goes.
// A layer that rewrites its block's length and flags: the caller's block
// keeps its own, and only what its buffer holds comes back into it.
uint32_t GrowingLayer(void* block) {
    // The block can be read as an SRB_ExecSCSICmd here because that is the type the caller sent.
    // Aborts and other commands return SS_COMP untouched.
    auto& srb = *static_cast<SRB_ExecSCSICmd*>(block);
    if (srb.SRB_Cmd != SC_EXEC_SCSI_CMD) return SS_COMP;
    // The layer fills the buffer over the length it was sent, then grows the length by 64 and sets
    // both direction bits. This lets the test see whether those two fields leak back to the
    // caller.
    std::fill_n(srb.SRB_BufPointer, srb.SRB_BufLen, uint8_t{0xAB});
    srb.SRB_BufLen += 64;
    srb.SRB_Flags = SRB_DIR_IN | SRB_DIR_OUT;
    // The status is stored last, after the buffer has been written.
    StoreSRBStatus(srb.SRB_Status, SS_COMP);
    return SS_COMP;
}

TEST_F(Execute, LayerThatRewritesLengthAndFlagsWritesOnlyTheCallersBuffer) {
    // The loader globals are saved here and restored at the end, so later tests see the transport
    // as it was.
    const bool savedLoaded = ASPILoaded;
    const auto savedSend = SendASPI32Command;
    ASPILoaded = true;
    SendASPI32Command = GrowingLayer;
    // Each case runs once without the event bit and once with it.
    for (uint8_t flags : {uint8_t{SRB_DIR_IN}, uint8_t{SRB_DIR_IN | SRB_EVENT_NOTIFY}}) {
        SCOPED_TRACE(int{flags});
        std::vector<uint8_t> buf(64, 0);
        auto srb = fake::Request({0x28}, flags, buf.data(), 64);
        dev.ExecuteSRB(srb, 1000);
        EXPECT_TRUE(SRBSucceeded(srb));
        // The caller keeps its own length of 64, its flags and its pointer, while its buffer
        // receives the layer's 0xAB bytes.
        EXPECT_EQ(srb.SRB_BufLen, 64u);
        EXPECT_EQ(srb.SRB_Flags, flags);
        EXPECT_EQ(srb.SRB_BufPointer, buf.data());
        EXPECT_EQ(buf, std::vector<uint8_t>(64, 0xAB));
    }
    ASPILoaded = savedLoaded;
    SendASPI32Command = savedSend;
}

TEST_F(Execute, WithdrawnRequestEndedLateOrNeverLeavesTheCallersBlockAndBufferAlone) {
    struct Case {
        const char* name;
        Mode mode;
        uint8_t direction;
        bool byACommand;  // TEST UNIT READY's own request instead of the test's
    };
    // The cases cover three late ends. Held ends only when EndHeld is called after the call
    // returned. Never never ends. The third goes through TestUnitReady, so its request lives in
    // that builder's frame.
    const Case cases[] = {
        {"data in, ended after the call", Mode::Held, SRB_DIR_IN, false},
        {"data out, never ended", Mode::Never, SRB_DIR_OUT, false},
        {"a command's request, ended after its builder has returned", Mode::Held, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fds = OpenDescriptors();
        {
            FakeTransport transport(c.mode);
            transport.abortEnds = false;
            // Every request fails with sense and 2048 bytes of 0xC3 as data, more than the 64-byte
            // buffer, so any late write into the caller would show.
            transport.answer = [](const SRB_ExecSCSICmd&) {
                fake::Reply r = fake::CheckCondition(3, 0x11, 0x00);
                r.data.assign(2048, 0xC3);
                return r;
            };
            uint8_t data[64];
            std::memset(data, 0x5A, sizeof data);
            // In the command case this block is never sent; it only serves as the unchanged block
            // compared after the late end.
            auto srb = fake::Request({0x28}, SRB_EVENT_NOTIFY | c.direction, data, sizeof data);
            if (c.byACommand)
                EXPECT_FALSE(dev.TestUnitReady(10));
            else
                dev.ExecuteSRB(srb, 10);
            // A withdrawn request sets no LastError and writes no line.
            EXPECT_EQ(dev.LastError, "");
            EXPECT_TRUE(memo.lines.empty());
            ASSERT_EQ(transport.Aborted().size(), 1u);
            EXPECT_EQ(transport.Aborted()[0], transport.Blocks().at(0));
            EXPECT_EQ(OpenDescriptors(), fds + 1) << "the layer may still signal the event: it stays";
            if (!c.byACommand) {
                EXPECT_NE(transport.Blocks()[0], &srb);
                EXPECT_EQ(srb.SRB_Status, SS_ERR);
                EXPECT_EQ(srb.SRB_HaStat, 0x09);
                // Sense byte 12 staying 0 shows the block came back from the time-out path, not
                // from the layer's copy.
                EXPECT_EQ(srb.SenseArea[12], 0) << "nothing of the layer's came back";
                if (c.direction == SRB_DIR_OUT) {
                    EXPECT_EQ(transport.Sent().at(0).SRB_BufPointer[63], 0x5A) << "the bytes went out in the copy";
                }
            }
            // The block and buffer are snapshotted at the return. They are compared again once the
            // layer has ended the request and its threads are joined.
            const SRB_ExecSCSICmd returned = srb;
            uint8_t before[sizeof data];
            std::memcpy(before, data, sizeof data);

            transport.EndHeld();  // a held request ends now
            transport.JoinAll();
            EXPECT_EQ(std::memcmp(&returned, &srb, sizeof srb), 0) << "the block changed after the call";
            EXPECT_EQ(std::memcmp(before, data, sizeof data), 0) << "the buffer changed after the call";
        }
        // A Never request is released only by unloading the layer. A Held one that has now ended
        // is swept by the next request, which TestUnitReady sends through a fresh answering
        // transport.
        if (c.mode == Mode::Never) {
            UnloadASPI();  // the layer is gone: what it held goes with it
        } else {
            FakeTransport answering;
            EXPECT_TRUE(dev.TestUnitReady(5000));
        }
        // The count is back where it started: the held event went with the sweep or the unload.
        EXPECT_EQ(OpenDescriptors(), fds);
    }
}

// The next request sweeps away what the layer has ended, and only that: a
// withdrawn request the layer still holds keeps its block, event and buffer
// when the layer ends it late.
TEST_F(Execute, WithdrawnRequestStillHeldOutlivesTheNextRequest) {
    const int fds = OpenDescriptors();
    {
        // Held mode with abortEnds false keeps the first request in the layer past its 10 ms
        // time-out.
        FakeTransport transport(Mode::Held);
        transport.abortEnds = false;
        transport.answer = [](const SRB_ExecSCSICmd&) {
            fake::Reply r = fake::CheckCondition(3, 0x11, 0x00);
            r.data.assign(64, 0xC3);
            return r;
        };
        uint8_t data[64] = {};
        auto first = fake::Request({0x28}, SRB_EVENT_NOTIFY | SRB_DIR_IN, data, sizeof data);
        dev.ExecuteSRB(first, 10);
        ASSERT_EQ(transport.Aborted().size(), 1u);
        EXPECT_EQ(first.SRB_HaStat, 0x09);

        // The same transport now answers at once, so the second request ends normally while the
        // first is still held.
        transport.SetMode(Mode::AtOnce);
        transport.answer = [](const SRB_ExecSCSICmd&) { return fake::Reply{}; };
        EXPECT_TRUE(dev.TestUnitReady(5000)) << "sent while the first is still held";
        EXPECT_EQ(OpenDescriptors(), fds + 1) << "the held request's event stays";

        transport.EndHeld();  // the layer ends the first request now
        transport.JoinAll();
        // After the late end, the caller's zeroed buffer still holds 0, not the layer's 0xC3.
        EXPECT_EQ(data[0], 0) << "the caller's buffer changed after the call";
    }
    // Only this request, sent after the first one ended, sweeps it away and brings the count back.
    FakeTransport answering;
    EXPECT_TRUE(dev.TestUnitReady(5000));
    EXPECT_EQ(OpenDescriptors(), fds) << "freed once ended";
}

TEST_F(Execute, ThreadedCompletionIsReadAfterTheWait) {
    // Mode::Later ends the request on another thread while the call waits. Byte 7 shows the data
    // reached the caller's buffer once the wait was over.
    FakeTransport transport(Mode::Later);
    uint8_t data[8] = {};
    transport.answer = [](const SRB_ExecSCSICmd&) {
        fake::Reply r;
        r.data = {1, 2, 3, 4, 5, 6, 7, 8};
        return r;
    };
    auto read = fake::Request({0x28}, SRB_EVENT_NOTIFY | SRB_DIR_IN, data, sizeof data);
    dev.ExecuteSRB(read, 10000);
    EXPECT_TRUE(SRBSucceeded(read));
    EXPECT_EQ(data[7], 8);
    EXPECT_TRUE(transport.Aborted().empty());

    // A failure that ends on the other thread is still decoded and logged once, and nothing is
    // aborted.
    transport.answer = [](const SRB_ExecSCSICmd&) { return fake::CheckCondition(3, 0x0C, 0x09); };
    auto write = fake::Request({0x2A});
    dev.ExecuteSRB(write, 10000);
    EXPECT_EQ(write.SRB_Status, SS_ERR);
    EXPECT_EQ(dev.LastError, "MEDIUM ERROR (WRITE ERROR - LOSS OF STREAMING)");
    EXPECT_EQ(memo.lines.size(), 1u);
    EXPECT_TRUE(transport.Aborted().empty());
}

TEST_F(Execute, PendingRequestThatShowsItsEndEarlyIsWaitedForUntilSignalled) {
    // EndedBeforeSignal: the block's status shows its end before the layer signals the event.
    // ExecuteSRB must keep waiting on the event so the one signal still finds it open.
    FakeTransport transport(Mode::EndedBeforeSignal);
    auto srb = fake::Request({0x00});
    dev.ExecuteSRB(srb, 10000);
    EXPECT_TRUE(SRBSucceeded(srb));
    EXPECT_EQ(transport.Signals(), 1) << "the event was closed before the layer signalled it";
    EXPECT_TRUE(transport.Aborted().empty());
}

TEST_F(Execute, LayerThatEndsTheRequestAfterTheAbortIsWaitedFor) {
    // Held until the abort: the 10 ms always pass first, and the abort
    // returns once the layer's thread has ended the request.
    FakeTransport transport(Mode::Held);
    transport.answer = [](const SRB_ExecSCSICmd&) { return fake::CheckCondition(2, 0x04, 0x08); };
    auto srb = fake::Request({0x35});
    // The abort comes after 10 ms. The returned block carries the layer's sense yet still has the
    // time-out host status 0x09, and no LastError is set.
    dev.ExecuteSRB(srb, 10);
    const SRB_ExecSCSICmd returned = srb;
    EXPECT_EQ(srb.SRB_Status, SS_ERR);
    EXPECT_EQ(srb.SRB_HaStat, 0x09);
    EXPECT_EQ(srb.SenseArea[12], 0x04) << "the layer ended the request before the call returned";
    EXPECT_EQ(dev.LastError, "");
    // Joining the layer's thread must not change the block already returned.
    transport.JoinAll();
    EXPECT_EQ(std::memcmp(&returned, &srb, sizeof srb), 0) << "the block changed after the call";
}

TEST_F(Execute, NoEventOutlivesItsRequest) {
    const int fds = OpenDescriptors();
    // Each round runs a success, a logged failure, a time-out and a threaded end. Each uses its
    // own transport, torn down at the end of its scope.
    for (int round = 0; round < 10; ++round) {
        {
            FakeTransport transport;
            auto ok = fake::Request({0x00});
            dev.ExecuteSRB(ok, 5000);
            transport.answer = [](const SRB_ExecSCSICmd&) { return fake::CheckCondition(5, 0x20, 0x00); };
            auto failed = fake::Request({0xA1});
            dev.ExecuteSRB(failed, 5000);
        }
        {
            FakeTransport transport(Mode::Never);
            auto timedOut = fake::Request({0xA1});
            // The 5 ms time-out expires against a layer that never ends, so the withdrawn block
            // stays held until the transport goes.
            dev.ExecuteSRB(timedOut, 5);
        }
        {
            FakeTransport transport(Mode::Later);
            transport.delay = std::chrono::milliseconds(1);
            auto later = fake::Request({0x00});
            dev.ExecuteSRB(later, 5000);
        }
    }
    // All forty requests together leave no descriptor behind.
    EXPECT_EQ(OpenDescriptors(), fds);
}

TEST_F(Execute, RequestsFromAWorkerThreadLogThroughTheMainThread) {
    rt::TPumpedDispatcher dispatcher;
    // Installing the dispatcher as the main one means lines logged on the worker are handed to it,
    // and are written only while PumpUntil runs.
    rt::SetMainDispatcher(&dispatcher);
    FakeTransport transport(Mode::Later);
    transport.delay = std::chrono::milliseconds(1);
    transport.answer = [](const SRB_ExecSCSICmd& srb) {
        return srb.CDBByte[0] == 0x2A ? fake::CheckCondition(3, 0x0C, 0x09) : fake::Reply{};
    };
    std::atomic<int> succeeded{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) {
            // Even rounds send 0x00 and succeed, odd rounds send 0x2A and fail: 10 of each over
            // the 20 rounds.
            auto srb = fake::Request({static_cast<uint8_t>(i % 2 ? 0x2A : 0x00)});
            dev.ExecuteSRB(srb, 5000);
            succeeded += SRBSucceeded(srb);
        }
        done = true;
    });
    // Pumps for up to 30000 until the worker reports done; Shutdown comes before the worker is
    // joined.
    EXPECT_TRUE(dispatcher.PumpUntil([&] { return done.load(); }, 30000));
    dispatcher.Shutdown();
    worker.join();
    // The global dispatcher is cleared so no later test dispatches into this one after it is
    // destroyed.
    rt::SetMainDispatcher(nullptr);
    EXPECT_EQ(succeeded, 10);
    // Ten failures give ten lines, all written through the pumped dispatcher.
    EXPECT_EQ(memo.lines.size(), 10u);
}

}  // namespace
