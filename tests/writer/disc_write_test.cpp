// The threaded writer onto a disc in the simulated drive: the whole command
// sequence per disc type with every argument and time-out, the write loop's
// buffer queries and retries, the end steps, the completion events, the one
// sender per device and the starter's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "DiscFixture.h"
#include "runtime/DateTime.h"
#include "runtime/Exceptions.h"

namespace {

using vt_test::HexBytes;
using vt_test::PatternBytes;
using vt_test::WriteFile;
using Bytes = std::vector<uint8_t>;
namespace profile = sim::profile;

enum class Kind { Cd, Dvd, Ram };

// One command as sent: its CDB, its time-out and its data length.
std::string Step(const Bytes& cdb, int32_t timeout, uint32_t length) {
    // For example, TestUnitReady() gives the six zero CDB bytes in hex, then "| 5000 ms | 0".
    // Matching these strings compares the CDB, time-out and length of every command at once.
    return HexBytes(cdb) + " | " + std::to_string(timeout) + " ms | " + std::to_string(length);
}

// Big-endian split, as MMC CDBs carry addresses: 0x00000120 gives {00, 00, 01, 20}.
Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// The commands, as the multimedia command standard lays them out.
std::string GetConfiguration() { return Step({0x46, 0x02, 0, 0, 0, 0, 0, 0, 0x72, 0}, 10000, 114); }
// Byte 1 selects the track by number, with FFh as the number; the allocation length is 24h, that
// is 36 bytes.
std::string ReadTrackInfo() { return Step({0x52, 0x01, 0, 0, 0, 0xFF, 0, 0, 0x24, 0}, 10000, 36); }
std::string TestUnitReady() { return Step({0x00, 0, 0, 0, 0, 0}, 5000, 0); }
// Byte 4 = 03h sets the LoEj and Start bits of START STOP UNIT.
std::string LoadAndStart() { return Step({0x1B, 0, 0, 0, 0x03, 0}, 20000, 0); }
// Both speeds go big-endian in kB/s. The sequence test passes 8 * 177 = 1416 and 16 * 177 = 2832.
std::string SetCdSpeed(uint16_t readKBs, uint16_t writeKBs) {
    return Step({0xBB, 0, uint8_t(readKBs >> 8), uint8_t(readKBs), uint8_t(writeKBs >> 8), uint8_t(writeKBs), 0, 0,
                 0, 0, 0, 0},
                10000, 0);
}
// MODE SENSE(10) for page 05h, the write parameters page, 128 bytes.
std::string SenseWriteParams() { return Step({0x5A, 0, 0x05, 0, 0, 0, 0, 0, 0x80, 0}, 20000, 128); }
// MODE SELECT(10) with the PF bit, sending the 60-byte write parameters page back.
std::string SelectWriteParams() { return Step({0x55, 0x10, 0, 0, 0, 0, 0, 0, 0x3C, 0}, 10000, 60); }
// Page control 10b (default values) combined with page 2Ah gives AAh; the next command asks for
// the same page's current values.
std::string SenseCapsDefault() { return Step({0x5A, 0, 0xAA, 0, 0, 0, 0, 0, 0xFE, 0}, 20000, 254); }
std::string SenseCapsCurrent() { return Step({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0xFE, 0}, 20000, 254); }
std::string SetStreaming() { return Step({0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1C, 0}, 10000, 28); }
std::string SendTimeStamp() { return Step({0xBF, 0, 0, 0, 0, 0, 0, 0x0F, 0, 0x16, 0, 0}, 10000, 22); }
// The allocation length 0C00h in bytes 8 and 9 is 3072 bytes.
std::string ReadDvdStructure() { return Step({0xAD, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0, 0, 0}, 10000, 3072); }
// The reservation size, in blocks, goes big-endian into bytes 5 to 8.
std::string ReserveTrack(uint32_t blocks) {
    const Bytes b = Be32(blocks);
    return Step({0x53, 0, 0, 0, 0, b[0], b[1], b[2], b[3], 0}, 10000, 8);
}
// The longest time-out of the preparation: 150 s for power calibration.
std::string SendOpc() { return Step({0x54, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 150000, 0); }
std::string ReadBufferCapacity() { return Step({0x5C, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}, 10000, 32); }
// Only byte 8 carries the transfer length, which holds because no block exceeds 31 sectors. For
// example, Write10(31, 31) addresses LBA 31 and carries 63488 bytes.
std::string Write10(uint32_t lba, uint32_t sectors) {
    const Bytes a = Be32(lba);
    return Step({0x2A, 0, a[0], a[1], a[2], a[3], 0, 0, uint8_t(sectors), 0}, 120000, sectors * 2048);
}
std::string SynchronizeCache(int32_t timeout) { return Step({0x35, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}, timeout, 0); }
// Byte 2 = 02h selects the close-session function of CLOSE TRACK/SESSION, and it gets a 180 s
// time-out.
std::string CloseSession() { return Step({0x5B, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0}, 180000, 0); }

// The defaults describe a real write with power calibration that closes the session.
struct Options {
    bool testWrite = false;
    bool opc = true;
    bool finalize = true;
};

// The sectors of each WRITE(10): the header and then the file data, each cut
// into blocks of 31 sectors.
std::vector<uint32_t> BlockSectors(uint32_t headerSectors, uint32_t dataSectors) {
    // Header and data are cut separately, so a short header block is never filled up with file
    // data. For example, 20 header and 313 data sectors give 20, ten 31s and 3. Subtracting
    // min(left, 31) ends the loop exactly at 0.
    std::vector<uint32_t> blocks;
    for (uint32_t left = headerSectors; left > 0; left -= std::min(left, 31u)) blocks.push_back(std::min(left, 31u));
    for (uint32_t left = dataSectors; left > 0; left -= std::min(left, 31u)) blocks.push_back(std::min(left, 31u));
    return blocks;
}

// Everything a disc write sends, from the layout on, for a write that ends
// with ErrorCode 0.
std::vector<std::string> ExpectedSequence(Kind kind, const Options& o, uint32_t start, uint32_t imageSectors,
                                          const std::vector<uint32_t>& blocks, uint16_t readKBs,
                                          uint16_t writeKBs) {
    // Kind decides every branch below: Ram drops the load, speed, write-parameter, calibration and
    // close steps, and Dvd adds the streaming, time-stamp, structure and reservation steps.
    const bool ram = kind == Kind::Ram, dvd = kind == Kind::Dvd;
    std::vector<std::string> s;
    // The layout for the disc.
    s.push_back(GetConfiguration());
    // Only a CD asks READ TRACK INFORMATION during layout, which the layout test counts
    // separately.
    if (kind == Kind::Cd) s.push_back(ReadTrackInfo());
    // Preparation.
    s.push_back(GetConfiguration());
    s.push_back(TestUnitReady());
    if (!ram) s.push_back(LoadAndStart());
    s.push_back(TestUnitReady());
    if (!ram) s.push_back(SetCdSpeed(readKBs, writeKBs));
    s.push_back(TestUnitReady());
    if (!ram) s.insert(s.end(), {SenseWriteParams(), SelectWriteParams()});
    s.insert(s.end(), {SenseCapsDefault(), SenseCapsCurrent()});
    // The reservation asks for one block more than the image, e.g. 541 for a 540-sector image.
    if (dvd) s.insert(s.end(), {SetStreaming(), SendTimeStamp(), ReadDvdStructure(), ReserveTrack(imageSectors + 1)});
    s.push_back(TestUnitReady());
    // Calibration is sent only on a real write to a non-RAM disc with PerformOPC set, followed by
    // its own TEST UNIT READY.
    if (!ram && !o.testWrite && o.opc) s.insert(s.end(), {SendOpc(), TestUnitReady()});
    // The blocks, with a buffer query before the 6th, 11th, ... one.
    uint32_t lba = start;
    for (size_t i = 0; i < blocks.size(); ++i) {
        // i % 5 == 0 for i > 0 puts a query before blocks 5, 10, ... (0-based). Twelve blocks
        // therefore get two queries.
        if (i > 0 && i % 5 == 0) s.push_back(ReadBufferCapacity());
        s.push_back(Write10(lba, blocks[i]));
        lba += blocks[i];
    }
    // End steps.
    const int32_t flush = dvd ? 1800000 : 120000;
    s.insert(s.end(), {ReadBufferCapacity(), SynchronizeCache(flush), TestUnitReady(), ReadBufferCapacity()});
    if (!ram) s.insert(s.end(), {SenseWriteParams(), SelectWriteParams()});
    // The close comes after the write parameters are sent again, and only under the same
    // conditions as calibration, with FinalizeTrack in place of PerformOPC.
    if (!ram && !o.testWrite && o.finalize) s.push_back(CloseSession());
    s.push_back(TestUnitReady());
    return s;
}

struct SequenceCase {
    const char* name;
    uint16_t profile;
    const char* typeName;
    Kind kind;
    Options options;
};

class DiscSequence : public vt_test::DiscFixture, public ::testing::WithParamInterface<SequenceCase> {
protected:
    // What the burner sent, each command with the length the drive saw.
    std::vector<std::string> SentSteps() {
        // The time-out comes from the burner's side and the length from the drive's side. A
        // command that never reached the drive shows up as a size mismatch, and the loop then
        // stops at the shorter list.
        const auto sent = B().Sent();
        const auto record = drive_->Record();
        EXPECT_EQ(sent.size(), record.size()) << "every command reached the drive";
        std::vector<std::string> steps;
        for (size_t i = 0; i < std::min(sent.size(), record.size()); ++i) {
            EXPECT_EQ(HexBytes(sent[i].cdb), HexBytes(record[i].cdb)) << "request " << i;
            steps.push_back(Step(sent[i].cdb, sent[i].timeout, record[i].length));
        }
        return steps;
    }
};

TEST_P(DiscSequence, SendsThePreparationTheBlocksAndTheEndStepsInOrder) {
    const SequenceCase& c = GetParam();
    // Every disc kind but RAM runs on a drive model without DVD-RAM; the RAM case keeps the
    // fixture's default drive.
    if (c.kind != Kind::Ram) UseModel(DvdWriterWithoutRam());
    Insert(sim::Disc::Blank(c.profile));
    // Twelve blocks: one of header, ten full ones and one of three sectors.
    WriteFile(src_ / "data.bin", PatternBytes(10 * 63488 + 5000, 7));
    WriteFile(src_ / "sub/small.txt", PatternBytes(100, 8));
    AddSourceTree();
    B().ReadSpeed = 8;
    B().WriteSpeed = 16;
    B().UnderrunProtection = true;
    B().TestWrite = c.options.testWrite;
    B().PerformOPC = c.options.opc;
    B().FinalizeTrack = c.options.finalize;
    const Bytes reference = ReferenceImage(out_ / "reference.iso");
    const uint32_t start = B().FStartSector;
    EXPECT_EQ(start, 0u) << "a blank disc starts at sector 0";
    // FFirstFilePos is a byte offset, so dividing by 2048 gives the sectors in front of the first
    // file, less the start sector.
    const auto headerSectors = static_cast<uint32_t>(B().FFirstFilePos / 2048 - start);
    const auto imageSectors = static_cast<uint32_t>(B().FSectorsToWrite);

    std::vector<std::string> finalizing;  // what the drive had seen when OnFinalizingTrack ran
    rt::TObject* finalizingSender = nullptr;
    // The callback records which thread ran it and how many close commands the drive had seen by
    // then.
    B().OnFinalizingTrack = [&](rt::TObject* sender) {
        finalizingSender = sender;
        finalizing.push_back(std::string(rt::IsMainThread() ? "main" : "worker") + " thread, " +
                             std::to_string(drive_->Count(0x5B)) + " closes");
    };
    // The layout made by ReferenceImage is dropped from the records. The expected sequence still
    // opens with the layout's commands because WriteDisc lays out again.
    ClearRecords();
    WriteDiscAndWait();

    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].code, kWriteDone);
    EXPECT_TRUE(done_[0].onMainThread);
    EXPECT_NE(done_[0].sender, &B()) << "the writer raises it";
    EXPECT_EQ(B().FBytesWritten.load(), B().FSectorsToWrite * 2048);
    // The type name's position in the 13-entry name table is its DiscType value. An unknown name
    // gives 13, which matches no case.
    EXPECT_EQ(CurrentDiscType, DiscType(std::find(DiscTypeNames, DiscTypeNames + 13, std::string(c.typeName)) -
                                        DiscTypeNames));

    const std::vector<uint32_t> blocks = BlockSectors(headerSectors, imageSectors - headerSectors);
    ASSERT_EQ(blocks.size(), 12u);
    EXPECT_EQ(SentSteps(), ExpectedSequence(c.kind, c.options, start, imageSectors, blocks, 8 * 177, 16 * 177));

    // Every block carries the image's bytes at its place.
    size_t offset = 0;
    // The WRITE(10) payloads, taken in order, must tile the reference image exactly; the check
    // after the loop makes sure nothing is left over.
    for (const sim::Exchange& x : drive_->Record()) {
        if (x.Opcode() != 0x2A) continue;
        ASSERT_LE(offset + x.dataOut.size(), reference.size());
        EXPECT_TRUE(std::equal(x.dataOut.begin(), x.dataOut.end(), reference.begin() + long(offset)))
            << "block at byte " << offset;
        offset += x.dataOut.size();
    }
    EXPECT_EQ(offset, reference.size());

    // The same condition that puts CLOSE SESSION into the expected sequence.
    const bool closes = c.kind != Kind::Ram && !c.options.testWrite && c.options.finalize;
    if (closes) {
        // The callback ran once, on the main thread, before the drive received the close command.
        EXPECT_EQ(finalizing, std::vector<std::string>{"main thread, 0 closes"});
        EXPECT_EQ(finalizingSender, done_[0].sender);
    } else {
        EXPECT_TRUE(finalizing.empty()) << "no OnFinalizingTrack without a close";
    }

    const std::string speed = c.kind == Kind::Dvd ? "2X" : c.kind == Kind::Ram ? "1X" : "16X";
    EXPECT_EQ(Lines({">>> ", "!>> "}),
              std::vector<std::string>{std::string(">>> STARTING WRITE PROCESS ON ") + c.typeName + " AT " + speed});

    // The write parameters page as the drive holds it now.
    const Bytes page = drive_->WriteParams();
    // A test write sets bit 10h in page byte 2, next to the write-type bits compared below.
    const uint8_t test = c.options.testWrite ? 0x10 : 0x00;
    if (c.kind == Kind::Dvd) {
        EXPECT_EQ(HexBytes({page[2], page[3], page[4], page[5]}), HexBytes({uint8_t(0x42 | test), 0x05, 0x08, 0x10}));
        const Bytes streaming = drive_->Streaming();
        // The streaming descriptor is compared byte for byte as the drive received it.
        EXPECT_EQ(HexBytes(streaming), "00 00 00 00 00 00 00 00 00 23 12 7F 00 00 AB BD 00 00 03 E8 00 00 05 8A "
                                       "00 00 03 E8");
        Bytes stamp;  // as sent: a DVD+RW drive refuses it
        // The last SEND DVD STRUCTURE payload is kept; only its header and its year are checked.
        for (const sim::Exchange& x : drive_->Record())
            if (x.Opcode() == 0xBF) stamp = x.dataOut;
        ASSERT_EQ(stamp.size(), 22u);
        EXPECT_EQ(HexBytes(Bytes(stamp.begin(), stamp.begin() + 8)), "00 14 00 00 00 00 00 00");
        int y, mo, d;
        rt::DecodeDate(rt::Now(), y, mo, d);
        // After the 8-byte header the stamp holds ASCII digits, so its first four characters must
        // be today's year.
        EXPECT_EQ(std::string(stamp.begin() + 8, stamp.begin() + 12), std::to_string(y)) << "yyyymmddhhnnss";
    } else if (c.kind == Kind::Cd) {
        EXPECT_EQ(HexBytes({page[2], page[3], page[4]}), HexBytes({uint8_t(0x41 | test), 0xC4, 0x08}));
    }

    const sim::Disc disc = drive_->CopyOfDisc();
    if (c.options.testWrite) {
        // The drive saw the writes but stored no sector.
        EXPECT_EQ(disc.StoredSectors(), 0u) << "a test write records nothing";
    } else {
        const Bytes medium = disc.ImageBytes();
        ASSERT_GE(medium.size(), reference.size());
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), medium.begin())) << "the medium holds the image";
    }
    // The disc is checked as closed only for a DVD that closed its session and is not
    // random-writable.
    if (closes && c.kind == Kind::Dvd && !sim::Disc::IsRandomWritable(c.profile)) {
        EXPECT_TRUE(disc.Closed()) << "a DVD's session closes the disc";
    }
}

INSTANTIATE_TEST_SUITE_P(
    DiscTypes, DiscSequence,
    ::testing::Values(SequenceCase{"CdR", profile::kCdR, "CD-R", Kind::Cd, {}},
                      SequenceCase{"CdRwNoOpcNoClose", profile::kCdRw, "CD-RW", Kind::Cd, {false, false, false}},
                      // DVD+R has no disc type of its own: written as a CD.
                      SequenceCase{"Unknown", vt_test::kDvdPlusR, "UNKNOWN", Kind::Cd, {}},
                      SequenceCase{"DvdR", profile::kDvdRSequential, "DVD-R", Kind::Dvd, {}},
                      SequenceCase{"DvdRwSequential", profile::kDvdRwSequential, "DVD-RW SR", Kind::Dvd, {}},
                      SequenceCase{"DvdRwRestricted", profile::kDvdRwRestrictedOverwrite, "DVD-RW RO", Kind::Dvd,
                                   {}},
                      SequenceCase{"DvdPlusRw", profile::kDvdPlusRw, "DVD+RW", Kind::Dvd, {}},
                      SequenceCase{"DvdRam", profile::kDvdRam, "DVD-RAM", Kind::Ram, {}},
                      SequenceCase{"CdRTestWrite", profile::kCdR, "CD-R", Kind::Cd, {true, true, true}},
                      SequenceCase{"DvdRTestWrite", profile::kDvdRSequential, "DVD-R", Kind::Dvd, {true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the layout for a disc ----

class DiscLayout : public vt_test::DiscFixture {};

TEST_F(DiscLayout, StartSectorAndDiscTypeComeFromTheDriveWithTheLayoutsRules) {
    // The next writable address FFFFFFF0h: READ TRACK INFORMATION's reply.
    auto farAddress = [](const sim::Request& r) {
        Bytes reply(36, 0);
        reply[1] = 34;
        reply[7] = 0x01;
        reply[12] = reply[13] = reply[14] = 0xFF, reply[15] = 0xF0;
        const uint32_t n = std::min<uint32_t>(r.length, 36);
        std::memcpy(r.data, reply.data(), n);
        sim::Result res;
        res.transferred = n;
        return res;
    };
    struct Case {
        const char* name;
        sim::Disc disc;
        bool farAddress;
        DiscType type;
        // trackReads is how many READ TRACK INFORMATION commands the layout sends; errorLine says
        // whether it logs the address error.
        size_t trackReads;
        bool errorLine;
    } cases[] = {
        {"closed CD-R: no writable address", sim::Disc::WithData(profile::kCdR, Bytes(40 * 2048, 1), true), false, 2,
         1, true},
        {"an address above FFFFFF00h counts as 0", sim::Disc::Blank(profile::kCdR), true, 2, 1, false},
        {"DVD-R with a session: never asked", sim::Disc::WithData(profile::kDvdRSequential, Bytes(2048, 1), false),
         false, 5, 0, false},
        {"DVD-RAM: never asked", sim::Disc::Blank(profile::kDvdRam), false, 6, 0, false},
        {"DVD+RW: never asked", sim::Disc::Blank(profile::kDvdPlusRw), false, 9, 0, false},
    };
    WriteFile(src_ / "a.txt", PatternBytes(1, 1));
    AddSourceTree();
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Insert(std::move(c.disc));
        // A null handler gives the opcode back to the drive's default behaviour for the next case.
        drive_->SetHandler(0x52, c.farAddress ? sim::MmcDrive::CustomHandler(farAddress) : nullptr);
        ClearRecords();
        // Both are reset so each case's layout sets the type and header afresh instead of
        // inheriting them.
        CurrentDiscType = 0;
        B().FHeader.Clear();
        ASSERT_TRUE(B().PrepareImage(false, nullptr));
        EXPECT_EQ(CurrentDiscType, c.type);
        EXPECT_EQ(drive_->Count(0x52), c.trackReads);
        EXPECT_EQ(B().FStartSector, 0u);
        // For every case the layout starts at 0 and spans the same 27 sectors, whatever the disc.
        EXPECT_EQ(B().FSectorsToWrite, 27) << "the image of one 1-byte file with Joliet";
        EXPECT_EQ(Lines({"!>> "}), c.errorLine ? std::vector<std::string>{"!>> ERROR GETTING NEXT WRITABLE ADDRESS"}
                                                : std::vector<std::string>{});
    }
}

// ---- the write loop's failures ----

class DiscWrite : public vt_test::DiscFixture {
protected:
    // A blank CD-R and an image of `blocks` blocks or so.
    void PrepareDisc(size_t dataBytes = 3 * 63488) {
        // Calling Insert again, as some tests do, replaces this disc after the layout is set up.
        Insert(sim::Disc::Blank(profile::kCdR));
        WriteFile(src_ / "data.bin", PatternBytes(dataBytes, 3));
        AddSourceTree();
        B().FinalizeTrack = true;
        ClearRecords();
    }

    std::vector<uint8_t> Opcodes() const {
        std::vector<uint8_t> ops;
        for (const auto& x : drive_->Record()) ops.push_back(x.Opcode());
        return ops;
    }

    // The opcodes sent after the last WRITE(10).
    std::string AfterLastWrite() const {
        const auto ops = Opcodes();
        // base() of the reverse iterator points just past the last 2Ah, so the slice holds only
        // what came after it. With no 2Ah at all, it holds every opcode.
        const auto last = std::find(ops.rbegin(), ops.rend(), uint8_t{0x2A});
        return HexBytes(Bytes(last.base(), ops.end()));
    }

    static std::vector<std::string> RetryLines(int n) {
        std::vector<std::string> lines;
        // Retries are numbered from 1, one log line each.
        for (int i = 1; i <= n; ++i)
            lines.push_back(">>> RETRYING, WRITER BUSY/BUFFER FULL ERROR (" + std::to_string(i) + ")");
        return lines;
    }
};

struct RetryCase {
    const char* name;
    bool busy;  // BUSY, else NOT READY 02/04/01
    int failures;
    uint8_t code;
};

class DiscRetries : public DiscWrite, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(DiscRetries, BusyOrNotReadyIsRetriedUpToThirtyTimes) {
    const RetryCase& c = GetParam();
    PrepareDisc();
    if (c.busy)
        drive_->InjectBusy(c.failures, 0x2A);
    else
        drive_->InjectSense(sim::kSenseNotReady, 0x04, 0x01, c.failures, 0x2A);
    WriteDiscAndWait();
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].code, c.code);
    // At most 30 retry lines are logged, even when the drive keeps failing 1000 times.
    const int logged = std::min(c.failures, 30);
    EXPECT_EQ(Lines({">>> RETRYING"}), RetryLines(logged));
    if (c.code == kWriteDone) {
        // The image is one header block and three data blocks, and each failure adds one resend of
        // the first block: 3 failures give 7 writes.
        EXPECT_EQ(drive_->Count(0x2A), size_t(c.failures) + 4) << "four blocks, the first retried";
        EXPECT_EQ(drive_->Count(0x5B), 1u);
        return;
    }
    EXPECT_EQ(drive_->Count(0x2A), 30u) << "a block is sent at most 30 times";
    EXPECT_EQ(B().FBytesWritten.load(), 0) << "nothing the drive refused counts as written";
    // Buffer query, cache flush, TEST UNIT READY and buffer query follow the failed write, with no
    // write parameters and no close.
    EXPECT_EQ(AfterLastWrite(), "5C 35 00 5C") << "the cache is flushed, the session stays open";
    EXPECT_EQ(drive_->CopyOfDisc().StoredSectors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Failures, DiscRetries,
                         ::testing::Values(RetryCase{"BusyThrice", true, 3, kWriteDone},
                                           RetryCase{"NotReadyTwice", false, 2, kWriteDone},
                                           RetryCase{"BusyTwentyNineTimes", true, 29, kWriteDone},
                                           RetryCase{"BusyForever", true, 1000, kWriteDiscFailed},
                                           RetryCase{"NotReadyForever", false, 1000, kWriteDiscFailed}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first WRITE(10)s answer CHECK CONDITION with this sense.
struct SenseCase {
    const char* name;
    Bytes sense;
    int count;
    bool retried;
};
// Lets gtest print the case by its name instead of its raw bytes.
void PrintTo(const SenseCase& c, std::ostream* os) { *os << c.name; }

class DiscSenseRetries : public DiscWrite, public ::testing::WithParamInterface<SenseCase> {};

// The retry reads NOT READY in either sense format, and only where that
// format keeps it: byte 12 of descriptor sense is no ASC, and sense of
// another format has no key.
TEST_P(DiscSenseRetries, NotReadyIsReadFromEitherSenseFormat) {
    const SenseCase& c = GetParam();
    // The non-retried cases must hold 04h at byte 12, so reading them as fixed format would
    // wrongly find NOT READY.
    if (!c.retried) {
        ASSERT_EQ(c.sense.at(12), 0x04) << "the byte a fixed-format reader takes for the ASC";
    }
    PrepareDisc();
    const Bytes reference = ReferenceImage(out_ / "reference.iso");
    // The layout ReferenceImage made is dropped, so the counts below cover only the write.
    ClearRecords();
    drive_->InjectSense(c.sense, c.count, 0x2A);
    WriteDiscAndWait();
    ASSERT_EQ(done_.size(), 1u);
    if (c.retried) {
        EXPECT_EQ(done_[0].code, kWriteDone);
        EXPECT_EQ(Lines({">>> RETRYING"}), RetryLines(c.count));
        EXPECT_EQ(drive_->Count(0x2A), size_t(c.count) + 4) << "four blocks, the first retried";
        EXPECT_EQ(drive_->Count(0x5B), 1u);
        const Bytes medium = drive_->CopyOfDisc().ImageBytes();
        EXPECT_EQ(medium.size(), reference.size());
        // After the retries the medium is the reference, byte for byte.
        EXPECT_TRUE(medium == reference) << "the medium holds the whole image";
        return;
    }
    EXPECT_EQ(done_[0].code, kWriteDiscFailed);
    EXPECT_TRUE(Lines({">>> RETRYING"}).empty());
    EXPECT_EQ(drive_->Count(0x2A), 1u) << "no retry";
    EXPECT_EQ(B().FBytesWritten.load(), 0);
    EXPECT_EQ(AfterLastWrite(), "5C 35 00 5C");
    EXPECT_EQ(drive_->CopyOfDisc().StoredSectors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DiscSenseRetries,
    ::testing::Values(
        SenseCase{"DescriptorLongWriteInProgress", sim::DescriptorSense(sim::kSenseNotReady, 0x04, 0x08), 3, true},
        SenseCase{"FixedLongWriteInProgress", sim::FixedSense(sim::kSenseNotReady, 0x04, 0x08), 3, true},
        // A vendor-specific descriptor (80h) at byte 8, its data from byte 10.
        SenseCase{"DescriptorMediumErrorWith04hAtByte12",
                  sim::WithDescriptor(sim::DescriptorSense(sim::kSenseMediumError, 0x0C, 0x00), 0x80,
                                      {0x00, 0x00, 0x04, 0x00, 0x00, 0x00}),
                  1, false},
        // Response code 7Fh (vendor specific): no sense key, whatever byte 12 holds.
        SenseCase{"VendorSpecificWith04hAtByte12",
                  [] {
                      // The fixed-format NOT READY sense with only its response code changed to
                      // 7Fh.
                      Bytes sense = sim::FixedSense(sim::kSenseNotReady, 0x04, 0x08);
                      sense[0] = 0x7F;
                      return sense;
                  }(),
                  1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiscWrite, AnyOtherFailureEndsTheWriteAtOnceWithTheCacheStillFlushed) {
    PrepareDisc();
    // The disc ends inside the third block: 05/21/00 for it.
    sim::Disc disc = sim::Disc::Blank(profile::kCdR);
    // 72 sectors end partway into the third block, and the drive answers that block with 05/21/00.
    disc.SetCapacity(2 * 31 + 10);
    Insert(disc);
    WriteDiscAndWait();
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].code, kWriteDiscFailed);
    EXPECT_EQ(drive_->Count(0x2A), 3u) << "no retry";
    EXPECT_TRUE(Lines({">>> RETRYING"}).empty());
    // Counted bytes are the header up to FFirstFilePos plus one full data block; the refused third
    // block adds nothing.
    EXPECT_EQ(B().FBytesWritten.load(), B().FFirstFilePos + 63488) << "the two blocks the drive took";
    EXPECT_EQ(AfterLastWrite(), "5C 35 00 5C");
    EXPECT_EQ(drive_->Count(0x5B), 0u);
}

TEST_F(DiscWrite, AWriteThatIsNotSentIsAFailure) {
    PrepareDisc();
    // The drive is deselected under the writer: its first WRITE(10) answers
    // BUSY, and the retry is never sent.
    drive_->SetHandler(0x2A, [this](const sim::Request&) {
        // HaId 254 is the value the starter test refuses as "no drive selected"; the handler sets
        // it during the first write.
        B().HaId = 254;
        sim::Result r;
        r.status = sim::kStatusBusy;
        return r;
    });
    // Selected again once the retry went unsent, so the end steps reach it.
    int writes = 0;
    B().OnSent = [this, &writes](const vt_test::SentCommand& c) {
        // The count is taken on the burner's side, so the second 2Ah is the retry that was never
        // sent.
        if (c.cdb[0] == 0x2A && ++writes == 2) B().HaId = 0;
    };
    WriteDiscAndWait();
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].code, kWriteDiscFailed);
    EXPECT_EQ(drive_->Count(0x2A), 1u);
    EXPECT_EQ(Lines({">>> RETRYING"}), RetryLines(1));
    EXPECT_EQ(B().FBytesWritten.load(), 0);
    size_t unsent = 0;
    // Both WRITE(10)s are marked not ok on the burner's side: the one answered BUSY and the unsent
    // retry.
    for (const auto& c : B().Sent()) unsent += c.cdb[0] == 0x2A && !c.ok;
    EXPECT_EQ(unsent, 2u) << "the busy one and the one never sent";
    EXPECT_EQ(AfterLastWrite(), "5C 35 00 5C") << "the end steps follow";
}

TEST_F(DiscWrite, ABufferQueryThatFailsIsNeverSentAgainInThatWrite) {
    // 14 data blocks plus the header block make fifteen blocks.
    PrepareDisc(14 * 63488);
    // Only the first READ BUFFER CAPACITY fails, which is the one before the 6th block.
    drive_->InjectSense(sim::kSenseIllegalRequest, 0x20, 0x00, 1, 0x5C);
    WriteDiscAndWait();
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].code, kWriteDone);
    // Fifteen blocks: one query, before the 6th; then the two of the end steps.
    std::string loop;
    for (uint8_t op : Opcodes())
        if (op == 0x2A || op == 0x5C) loop += op == 0x2A ? "W" : "Q";
    // After the Q before the 6th block, the query before the 11th is missing; both end-step
    // queries are still sent.
    EXPECT_EQ(loop, "WWWWWQWWWWWWWWWWQQ");
}

TEST_F(DiscWrite, ASourceThatFailsAfterThePrimingWritesWhatCameBeforeAndLeavesTheSessionOpen) {
    Insert(sim::Disc::Blank(profile::kCdR));
    // 2 MiB holds 31 blocks of 63488 bytes (1968128 bytes) before the first WRITE(10).
    B().SetCacheSize(2097152);  // primed at 31 blocks
    WriteFile(src_ / "a.bin", PatternBytes(40 * 63488, 1));
    WriteFile(src_ / "b.bin", PatternBytes(1000, 2));
    AddSourceTree();
    B().FinalizeTrack = true;
    ::unlink((src_ / "b.bin").c_str());
    ClearRecords();
    WriteDiscAndWait();
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].code, kWriteSourceFailed);
    EXPECT_EQ(done_[0].currentFile, src_ / "b.bin");
    EXPECT_GT(drive_->Count(0x2A), 30u);
    EXPECT_EQ(drive_->Count(0x5B), 0u) << "the session is closed only after a complete write";
    EXPECT_EQ(AfterLastWrite(), "5C 35 00 5C");
}

TEST_F(DiscWrite, ASourceThatFailsBeforeThePrimingSendsNothingToWrite) {
    PrepareDisc();
    ::unlink((src_ / "data.bin").c_str());
    WriteDiscAndWait();
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].code, kWriteSourceFailed);
    EXPECT_EQ(done_[0].sender, &B());
    // Only GET CONFIGURATION and READ TRACK INFORMATION from the layout reached the drive. The
    // event comes from the burner itself and the device is left free.
    EXPECT_EQ(HexBytes(Opcodes()), "46 52") << "only the layout asked the drive";
    EXPECT_FALSE(B().DeviceReserved());
}

TEST_F(DiscWrite, AStopEndsTheRetriesAtOnce) {
    PrepareDisc();
    drive_->InjectBusy(1000, 0x2A);
    EXPECT_EQ(B().WriteDisc(), -1);
    // Waits until the writer is retrying: at least three 2Ah sent against the endless BUSY.
    ASSERT_TRUE(dispatcher_.PumpUntil([&] { return drive_->Count(0x2A) >= 3; }, 30000));
    // The burner goes while its writer retries: the cache stops, the writer
    // sends at most the write in flight and one more.
    dispatcher_.Shutdown();
    const size_t before = drive_->Count(0x2A);
    burner_.reset();
    // Destroying the burner may add the write in flight and one more, but no close.
    EXPECT_LE(drive_->Count(0x2A), before + 2);
    EXPECT_EQ(drive_->Count(0x5B), 0u);
    EXPECT_TRUE(done_.empty()) << "no OnWriteDone from a burner being destroyed";
}

// ---- one sender per device ----

TEST_F(DiscWrite, WhileTheWriterRunsOtherThreadsCannotSendToTheDrive) {
    PrepareDisc();
    bool refused = false, stateKept = false;
    size_t closesBefore = 99;
    B().OnFinalizingTrack = [&](rt::TObject*) {
        // Runs on the main thread while the writer holds the device, so a send from here must be
        // refused.
        const size_t requests = drive_->Record().size();
        const std::string lastError = B().LastError;
        // Refused means TEST UNIT READY returned false and no request was added to the drive's
        // record.
        refused = !B().TestUnitReady(5000) && drive_->Record().size() == requests;
        stateKept = B().LastError == lastError;
        closesBefore = drive_->Count(0x5B);
        // A second WriteDisc while one runs throws instead of starting.
        EXPECT_THROW(B().WriteDisc(), rt::Exception) << "one write at a time";
    };
    WriteDiscAndWait();
    ASSERT_EQ(done_.size(), 1u);
    EXPECT_EQ(done_[0].code, kWriteDone);
    EXPECT_TRUE(refused) << "the main thread's TEST UNIT READY reached the drive";
    EXPECT_TRUE(stateKept);
    EXPECT_EQ(closesBefore, 0u);
    EXPECT_EQ(drive_->Count(0x5B), 1u);
    EXPECT_FALSE(B().DeviceReserved());
    EXPECT_TRUE(B().TestUnitReady(5000)) << "after the write the drive is free";
}

TEST_F(DiscWrite, OnlyTheThreadThatClaimedTheDeviceSends) {
    Insert(sim::Disc::Blank(profile::kCdR));
    // A reservation alone lets no thread send, the reserving thread included.
    B().ReserveDevice();
    EXPECT_FALSE(B().TestUnitReady(5000)) << "reserved: nobody sends";
    std::atomic<bool> claimed{false}, release{false};
    bool workerSent = false;
    std::thread worker([&] {
        // The claim gives this thread alone the right to send until it releases the device.
        B().ClaimDevice();
        workerSent = B().TestUnitReady(5000);
        claimed = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        B().ReleaseDevice();
    });
    while (!claimed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The main thread is refused while the worker holds the claim.
    EXPECT_FALSE(B().TestUnitReady(5000));
    release = true;
    worker.join();
    EXPECT_TRUE(workerSent);
    EXPECT_TRUE(B().TestUnitReady(5000));
    // Only the worker's command and the one after the release reached the drive; the two refused
    // ones did not.
    EXPECT_EQ(drive_->Count(0x00), 2u);
}

// ---- the starter ----

TEST_F(DiscWrite, WriteDiscIsRefusedWithoutTransportDriveOrWhileErasing) {
    PrepareDisc();
    // Returns the refusal's message, or an empty string if WriteDisc did not throw.
    auto refusal = [&]() -> std::string {
        try {
            B().WriteDisc();
        } catch (const rt::Exception& e) {
            return e.what();
        }
        return "";
    };
    B().Erasing = true;
    EXPECT_EQ(refusal(), "No disc can be written while the disc is being erased");
    B().Erasing = false;
    B().HaId = 254;
    EXPECT_EQ(refusal(), "No disc can be written: no drive is selected");
    B().HaId = 0;
    // With the transport gone, the last refusal gives its own message.
    aspi_.reset();
    EXPECT_EQ(refusal(), "No disc can be written: neither an ASPI layer nor the SCSI pass-through is loaded");
    // None of the refusals sent a command or laid out an image.
    EXPECT_EQ(drive_->Record().size(), 0u);
    EXPECT_EQ(B().FHeader.Size(), 0) << "nothing laid out";
    EXPECT_TRUE(done_.empty());
}

}  // namespace
