/*
 * Simulates a SCSI optical drive, or a disk, answering multimedia commands against an in-memory
 * Disc. Execute logs every exchange. It first tries test-injected failures, then a test-set custom
 * handler, then the built-in path. On that path Answer checks the CDB, Find looks the opcode up in
 * a table of handlers and flags, Gate applies unit attention, blanking, no medium, becoming ready
 * and unreadable medium in that order, and the handler fills the Command's result and reply. The
 * disc, tray, write parameters page, speeds and test hooks are all guarded by one mutex, which the
 * test-side accessors take too.
 */
#include "support/sim/MmcDrive.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace sim {
namespace {

// Big-endian stores into a reply buffer. Nothing checks that at leaves room.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// An address as 00h M S F, with the two-second offset.
void PutMsf(std::vector<uint8_t>& b, size_t at, uint32_t lba) {
    // lba 0 gives 00:02:00, and 359847 gives 79:59:72.
    const uint32_t f = lba + 150;
    b[at] = 0;
    b[at + 1] = uint8_t(f / 4500);
    b[at + 2] = uint8_t(f / 75 % 60);
    b[at + 3] = uint8_t(f % 75);
}

void PutAddress(std::vector<uint8_t>& b, size_t at, uint32_t lba, bool msf) {
    if (msf)
        PutMsf(b, at, lba);
    else
        Put32(b, at, lba);
}

// Cuts s to n characters or pads it with spaces, as the fixed-width identity fields need.
std::string Field(const std::string& s, size_t n) {
    std::string out = s.substr(0, std::min(n, s.size()));
    out.resize(n, ' ');
    return out;
}

// Page 2Ah: read bits, write bits, byte 4 and the speeds. The buffer size
// (bytes 12-13) is the model's bufferBytes, filled in when the page is sent.
std::vector<uint8_t> Capabilities(uint8_t reads, uint8_t writes, uint8_t byte4, uint16_t maxRead,
                                  uint16_t maxWrite) {
    // The page is 32 bytes, so byte 1 is 30. The read maximum goes to 8 and 14 and the write
    // maximum to 18, 20 and 28; for current values CapsPage overwrites 14, 20 and 28 with the
    // chosen speeds.
    std::vector<uint8_t> p(32, 0);
    p[0] = 0x2A;
    p[1] = uint8_t(p.size() - 2);
    p[2] = reads;
    p[3] = writes;
    p[4] = byte4;
    p[5] = 0x00;
    p[6] = 0x29;  // tray, eject, lock
    Put16(p, 8, maxRead);
    Put16(p, 10, 256);
    Put16(p, 14, maxRead);
    Put16(p, 18, maxWrite);
    Put16(p, 20, maxWrite);
    Put16(p, 28, maxWrite);
    return p;
}

// Both top bits of byte 3 must be set for CloseTrackSession to allow a next session.
constexpr uint8_t kMultiSessionNext = 0xC0;  // page 05h byte 3: next session allowed

}  // namespace

// 18 bytes, with the additional length 10 at byte 7. A sense-key-specific value sets the valid bit
// in byte 15 and goes big-endian into bytes 16-17.
std::vector<uint8_t> FixedSense(uint8_t key, uint8_t asc, uint8_t ascq, std::optional<uint16_t> sks) {
    std::vector<uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = key & 0x0F;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    if (sks) {
        s[15] = 0x80;
        s[16] = uint8_t(*sks >> 8);
        s[17] = uint8_t(*sks);
    }
    return s;
}

// An 8-byte header. A sense-key-specific value adds one 8-byte descriptor of type 02h and sets the
// additional length at byte 7 to 8.
std::vector<uint8_t> DescriptorSense(uint8_t key, uint8_t asc, uint8_t ascq, std::optional<uint16_t> sks) {
    std::vector<uint8_t> s(8, 0);
    s[0] = 0x72;
    s[1] = key & 0x0F;
    s[2] = asc;
    s[3] = ascq;
    if (sks) {
        s[7] = 8;
        s.insert(s.end(), {0x02, 0x06, 0, 0, 0x80, uint8_t(*sks >> 8), uint8_t(*sks), 0});
    }
    return s;
}

// Sets the low bit of the response code, turning 70h into 71h or 72h into 73h.
std::vector<uint8_t> Deferred(std::vector<uint8_t> sense) {
    if (!sense.empty()) sense[0] |= 0x01;
    return sense;
}

// Byte 7 is recomputed as everything after the first 8 bytes, which holds for both formats: a
// fixed 18-byte block plus a descriptor with two data bytes gives 14.
std::vector<uint8_t> WithDescriptor(std::vector<uint8_t> sense, uint8_t type, std::vector<uint8_t> bytes) {
    sense.push_back(type);
    sense.push_back(uint8_t(bytes.size()));
    sense.insert(sense.end(), bytes.begin(), bytes.end());
    sense[7] = uint8_t(sense.size() - 8);
    return sense;
}

// ---- models ----

namespace {

// A CD/DVD device reading the profiles given; a writer records every one of
// them that is not pressed media.
DriveModel Optical(const char* product, const char* revision, std::vector<uint16_t> profiles, bool writer,
                   std::vector<uint8_t> capabilities) {
    DriveModel m;
    m.vendor = "VTSIM";
    m.product = product;
    m.revision = revision;
    m.profiles = std::move(profiles);
    // A writer's write profiles are its read profiles that Disc::IsWritable accepts, so pressed
    // CD-ROM and DVD-ROM drop out.
    if (writer)
        std::copy_if(m.profiles.begin(), m.profiles.end(), std::back_inserter(m.writeProfiles), Disc::IsWritable);
    m.capabilities = std::move(capabilities);
    return m;
}

}  // namespace

DriveModel DriveModel::DvdWriter() {
    return Optical("DVD-RW SIM-1600", "1.00",
                   {profile::kDvdRDualLayerSequential, profile::kDvdPlusRw, profile::kDvdRwSequential,
                    profile::kDvdRwRestrictedOverwrite, profile::kDvdRam, profile::kDvdRSequential,
                    profile::kDvdRom, profile::kCdRw, profile::kCdR, profile::kCdRom},
                   true, Capabilities(0x3F, 0x37, 0x80 | 0x40, 7056, 7056));
}

DriveModel DriveModel::CdWriter() {
    return Optical("CD-RW SIM-52", "2.10", {profile::kCdRw, profile::kCdR, profile::kCdRom}, true,
                   Capabilities(0x07, 0x07, 0x80 | 0x40, 8467, 8467));
}

DriveModel DriveModel::CdRom() {
    // A reader with no write profiles, so Answer refuses every command flagged kWriter as
    // unsupported.
    DriveModel m = Optical("CD-ROM SIM-48", "0.90", {profile::kCdRom}, false, Capabilities(0x03, 0x00, 0x00, 8467, 0));
    m.bufferBytes = 128 * 1024;
    return m;
}

DriveModel DriveModel::WriteOnce() {
    DriveModel m = CdWriter();
    // The same as CdWriter except for the peripheral type INQUIRY reports and the product.
    m.peripheralType = 0x04;
    m.product = "WORM SIM-1";
    return m;
}

DriveModel DriveModel::Disk() {
    // No profiles and no capabilities page. Answer lets a device of type 00h answer only INQUIRY
    // and REQUEST SENSE, and its TEST UNIT READY always succeeds.
    DriveModel m;
    m.peripheralType = 0x00;
    m.vendor = "VTSIM";
    m.product = "DISK SIM-4G";
    m.revision = "1.0";
    return m;
}

// ---- one request being answered ----

struct MmcDrive::Command {
    // Refers to the caller's request, so a Command must not outlive the Execute call that made it.
    const Request& r;
    Result res;
    std::vector<uint8_t> in;  // what was moved to the host

    // These accessors check no bounds. Answer has already required the opcode group's full CDB
    // length before any handler reads them.
    uint8_t B(int i) const { return r.cdb[i]; }
    uint16_t Be16(int i) const { return uint16_t(r.cdb[i] << 8 | r.cdb[i + 1]); }
    uint32_t Be32(int i) const {
        return uint32_t(r.cdb[i]) << 24 | uint32_t(r.cdb[i + 1]) << 16 | uint32_t(r.cdb[i + 2]) << 8 | r.cdb[i + 3];
    }
    void Fail(uint8_t key, uint8_t asc, uint8_t ascq, std::optional<uint16_t> sks = std::nullopt) {
        res.status = kStatusCheckCondition;
        res.sense = FixedSense(key, asc, ascq, sks);
    }
    void InvalidField() { Fail(kSenseIllegalRequest, 0x24, 0x00); }
    // Sends reply to the host, cut to the allocation length and the buffer.
    void Reply(const std::vector<uint8_t>& reply, uint32_t allocation) {
        // The amount moved is the least of the reply's length, the allocation length and the
        // host's buffer, and nothing moves unless the request is data-in with a buffer: a 96-byte
        // INQUIRY reply with allocation 36 moves 36.
        uint32_t n = std::min<uint32_t>(uint32_t(reply.size()), allocation);
        if (r.dir != Dir::In || !r.data) n = 0;
        n = std::min(n, r.length);
        if (n) std::memcpy(r.data, reply.data(), n);
        in.assign(reply.begin(), reply.begin() + n);
        res.transferred = n;
    }
    // The data-out bytes the host offered, at most want of them.
    std::vector<uint8_t> Out(uint32_t want) {
        // Callers compare the size to want to catch a short transfer, and then fail as aborted.
        uint32_t n = (r.dir == Dir::Out && r.data) ? std::min(want, r.length) : 0;
        res.transferred = n;
        return std::vector<uint8_t>(r.data, r.data + n);
    }
};

// Conditions the table checks before a handler runs.
enum : unsigned {
    // Such commands neither fail on nor clear a pending unit attention. Every other command clears
    // it by failing once.
    kNoUnitAttention = 1,  // served while a unit attention is pending
    kMedium = 2,           // needs a ready medium
    kWriter = 4,           // only drives that record
};

struct MmcDrive::Entry {
    uint8_t opcode;
    Handler handler;
    unsigned flags;
};

const MmcDrive::Entry* MmcDrive::Find(uint8_t opcode) {
    // Looked up by a linear scan. An opcode missing here is answered as unsupported unless a
    // custom handler is set for it.
    static const Entry table[] = {
        {0x00, &MmcDrive::TestUnitReady, kMedium},
        {0x03, &MmcDrive::RequestSense, kNoUnitAttention},
        {0x12, &MmcDrive::Inquiry, kNoUnitAttention},
        {0x1B, &MmcDrive::StartStopUnit, 0},
        {0x1E, &MmcDrive::PreventAllow, 0},
        {0x25, &MmcDrive::ReadCapacity, kMedium},
        {0x28, &MmcDrive::Read10, kMedium},
        {0x2A, &MmcDrive::Write10, kMedium | kWriter},
        {0x35, &MmcDrive::SynchronizeCache, kMedium},
        {0x43, &MmcDrive::ReadToc, kMedium},
        {0x46, &MmcDrive::GetConfiguration, kNoUnitAttention},
        {0x51, &MmcDrive::ReadDiscInformation, kMedium},
        {0x52, &MmcDrive::ReadTrackInformation, kMedium},
        {0x53, &MmcDrive::ReserveTrack, kMedium | kWriter},
        {0x54, &MmcDrive::SendOpcInformation, kMedium | kWriter},
        {0x55, &MmcDrive::ModeSelect10, 0},
        {0x5A, &MmcDrive::ModeSense10, 0},
        {0x5B, &MmcDrive::CloseTrackSession, kMedium | kWriter},
        {0x5C, &MmcDrive::ReadBufferCapacity, 0},
        {0xA1, &MmcDrive::Blank, kMedium | kWriter},
        {0xAD, &MmcDrive::ReadDvdStructure, kMedium},
        {0xB6, &MmcDrive::SetStreaming, kWriter},
        {0xBB, &MmcDrive::SetCdSpeed, 0},
        {0xBF, &MmcDrive::SendDvdStructure, kMedium | kWriter},
    };
    for (const Entry& e : table)
        if (e.opcode == opcode) return &e;
    return nullptr;
}

// With at least 22 bytes of capabilities, the current speeds start at the page's maximum read and
// write speeds. The current write parameters start from the default page.
MmcDrive::MmcDrive(DriveModel model) : model_(std::move(model)) {
    if (model_.capabilities.size() >= 22) {
        readSpeed_ = uint16_t(model_.capabilities[8] << 8 | model_.capabilities[9]);
        writeSpeed_ = uint16_t(model_.capabilities[18] << 8 | model_.capabilities[19]);
    }
    writeParams_ = WriteParamsPage(2);
}

// ---- the request path ----

Result MmcDrive::Execute(const Request& r) {
    // Every request is logged, whatever answers it. The CDB copy stops at 16 bytes, and data-out
    // is copied before any handler runs.
    Exchange x;
    const uint8_t len = std::min<uint8_t>(r.cdbLen, 16);
    x.cdb.assign(r.cdb, r.cdb + len);
    x.dir = r.dir;
    x.length = r.length;
    x.timeoutMs = r.timeoutMs;
    if (r.dir == Dir::Out && r.data) x.dataOut.assign(r.data, r.data + r.length);

    Command c{r, {}, {}};
    CustomHandler custom;
    bool answered = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Injected failures come before custom handlers, and custom handlers come before the
        // built-in table.
        answered = Injected(c);
        // SetHandler keeps at most one handler per opcode, so at most one matches here.
        for (auto& [op, h] : custom_)
            if (!answered && len && op == r.cdb[0]) custom = h;
        if (!answered && !custom) Answer(c);
    }
    // The custom handler runs after the lock is released, so it may call the drive's own locking
    // methods. Its data-in is logged from the host buffer up to the count it reports.
    if (custom) {
        c.res = custom(r);
        if (r.dir == Dir::In && r.data) c.in.assign(r.data, r.data + std::min(c.res.transferred, r.length));
    }
    x.dataIn = c.in;
    x.result = c.res;
    // The record is appended under the lock once the answer is known, so exchanges are logged in
    // completion order.
    std::lock_guard<std::mutex> lock(mutex_);
    record_.push_back(std::move(x));
    return c.res;
}

bool MmcDrive::Injected(Command& c) {
    // A request with an empty CDB skips injection.
    if (c.r.cdbLen == 0) return false;
    const uint8_t op = c.r.cdb[0];
    // The first injection in insertion order that matches this opcode, or any opcode, answers. Its
    // count drops, and it is removed once used up.
    for (auto it = injections_.begin(); it != injections_.end(); ++it) {
        if (it->opcode != kAnyOpcode && it->opcode != op) continue;
        if (it->busy) {
            c.res.status = kStatusBusy;
        } else {
            c.res.status = kStatusCheckCondition;
            c.res.sense = it->sense;
        }
        // The function returns right after erase, so the invalidated iterator is never used again.
        if (--it->count <= 0) injections_.erase(it);
        return true;
    }
    return false;
}

void MmcDrive::Answer(Command& c) {
    const Request& r = c.r;
    if (r.cdbLen == 0 || r.cdbLen > 16) return c.InvalidField();
    const uint8_t op = r.cdb[0];
    const Entry* e = Find(op);
    // A disk answers only the commands every device has, and is always ready.
    const bool disk = model_.peripheralType == 0x00;
    // A disk always reports ready.
    if (disk && op == 0x00) return;
    // Unknown opcodes, writer commands on a drive with no write profiles, and anything but INQUIRY
    // and REQUEST SENSE on a disk all fail the same way.
    if (!e || ((e->flags & kWriter) && model_.writeProfiles.empty()) || (disk && op != 0x12 && op != 0x03))
        return c.Fail(kSenseIllegalRequest, 0x20, 0x00);
    // The CDB's group fixes its length.
    const uint8_t need = op < 0x20 ? 6 : op < 0x60 ? 10 : op >= 0xA0 && op < 0xC0 ? 12 : 16;
    // READ TOC (43h) needs 10 bytes and SET CD SPEED (BBh) needs 12. Shorter CDBs fail as an
    // invalid field.
    if (r.cdbLen < need) return c.InvalidField();
    // Gate can change state (clear the unit attention, advance the blanking or becoming-ready
    // counts), so it runs only after the CDB has passed its checks.
    if (!Gate(c, *e)) return;
    (this->*(e->handler))(c);
}

bool MmcDrive::Gate(Command& c, const Entry& e) {
    // The order of these checks decides which error the host sees when several apply.
    if (unitAttention_ && !(e.flags & kNoUnitAttention)) {
        unitAttention_ = false;
        c.Fail(kSenseUnitAttention, 0x28, 0x00);
        return false;
    }
    if (!(e.flags & kMedium)) return true;
    // While blanking, each medium command fails with progress as a fraction of 65536. With 4 polls
    // the values are 0, 16384, 32768 and 49152. The disc is erased on the fourth poll, so the
    // fifth command passes.
    if (blankLeft_ > 0) {
        const int done = blankPolls_ - blankLeft_;
        c.Fail(kSenseNotReady, 0x04, 0x07, uint16_t(done * 65536 / blankPolls_));
        if (--blankLeft_ == 0) disc_->Erase();
        return false;
    }
    if (!disc_) {
        c.Fail(kSenseNotReady, 0x3A, 0x00);
        return false;
    }
    // BecomeReadyAfter counts only commands that find a disc present.
    if (becomingReady_ > 0) {
        --becomingReady_;
        c.Fail(kSenseNotReady, 0x04, 0x01);
        return false;
    }
    // A disc whose profile the model does not list is present but not readable.
    if (!DiscReadable()) {
        c.Fail(kSenseNotReady, 0x30, 0x00);
        return false;
    }
    return true;
}

uint16_t MmcDrive::CurrentProfile() const { return DiscReadable() ? disc_->Profile() : profile::kNone; }

bool MmcDrive::DiscReadable() const {
    return disc_ && std::find(model_.profiles.begin(), model_.profiles.end(), disc_->Profile()) !=
                        model_.profiles.end();
}

// ---- mode pages ----

// pc: 0 current, 1 changeable, 2 default.
std::vector<uint8_t> MmcDrive::CapsPage(uint8_t pc) const {
    // With fewer than 32 bytes, such as the disk model's empty page, the page is sent as it is.
    std::vector<uint8_t> p = model_.capabilities;
    if (p.size() < 32) return p;
    if (pc == 1) {
        // Changeable values: nothing can be changed, so every byte after the header is zero.
        std::fill(p.begin() + 2, p.end(), 0);
        return p;
    }
    // Both current and default values carry the buffer size; 128 KiB gives 128.
    Put16(p, 12, std::min<uint32_t>(model_.bufferBytes / 1024, 0xFFFF));  // the one buffer, in KB
    if (pc == 0) {
        Put16(p, 14, readSpeed_);
        Put16(p, 20, writeSpeed_);
        Put16(p, 28, writeSpeed_);
    }
    return p;
}

std::vector<uint8_t> MmcDrive::WriteParamsPage(uint8_t pc) const {
    // Current values are whatever ModeSelect10 last accepted, starting from the defaults.
    if (pc == 0) return writeParams_;
    std::vector<uint8_t> p(size_t(model_.writeParamsLength) + 2, 0);
    p[0] = 0x05;
    p[1] = model_.writeParamsLength;
    if (pc == 1) {
        // ModeSelect10 uses this as its mask: set bits may change, so the top bit of byte 2 and
        // all of bytes 6 and 9 stay fixed.
        std::fill(p.begin() + 2, p.end(), 0xFF);
        p[2] = 0x7F;
        p[6] = 0x00;
        p[9] = 0x00;
        return p;
    }
    p[2] = 0x01;  // track at once
    p[3] = 0x04;  // data track
    p[4] = 0x08;  // mode 1, 2048 bytes
    Put16(p, 14, 150);
    return p;
}

void MmcDrive::ModeSense10(Command& c) {
    const bool dbd = c.B(1) & 0x08;
    // pc takes the top two bits of byte 2.
    const uint8_t pc = c.B(2) >> 6;
    const uint8_t page = c.B(2) & 0x3F;
    if (pc == 3) return c.Fail(kSenseIllegalRequest, 0x39, 0x00);  // no saved values
    std::vector<std::vector<uint8_t>> pages;
    const bool writer = !model_.writeProfiles.empty();
    // Page 3Fh returns every page. The write parameters page exists only on writers.
    if (page == 0x2A || page == 0x3F) pages.push_back(CapsPage(pc));
    if ((page == 0x05 || page == 0x3F) && writer) pages.push_back(WriteParamsPage(pc));
    if (pages.empty()) return c.InvalidField();

    std::vector<uint8_t> reply(8, 0);
    // The block descriptor gives the recorded end capped to 24 bits (0 without a disc) and a
    // 2048-byte block length.
    if (model_.blockDescriptor && !dbd) {
        reply[7] = 8;
        std::vector<uint8_t> bd(8, 0);
        Put32(bd, 0, disc_ ? std::min<uint32_t>(disc_->RecordedEnd(), 0xFFFFFF) : 0);
        bd[0] = 0;
        Put32(bd, 4, kSectorSize);
        reply.insert(reply.end(), bd.begin(), bd.end());
    }
    for (auto& p : pages) {
        if (model_.savablePages) p[0] |= 0x80;
        reply.insert(reply.end(), p.begin(), p.end());
    }
    // The mode data length leaves out its own two bytes.
    Put16(reply, 0, uint32_t(reply.size() - 2));
    c.Reply(reply, c.Be16(7));
}

void MmcDrive::ModeSelect10(Command& c) {
    const uint32_t listLen = c.Be16(7);
    if (c.B(1) & 0x01) return c.InvalidField();  // pages can't be saved
    // An empty list is accepted with no change.
    if (listLen == 0) return;
    const std::vector<uint8_t> list = c.Out(listLen);
    if (list.size() < listLen) return c.Fail(kSenseAbortedCommand, 0x4B, 0x00);
    if (listLen < 8) return c.Fail(kSenseIllegalRequest, 0x1A, 0x00);
    // Only an 8-byte block descriptor or none is allowed, and its contents are skipped.
    const uint32_t bdLen = uint32_t(list[6] << 8 | list[7]);
    if (bdLen != 0 && bdLen != 8) return c.Fail(kSenseIllegalRequest, 0x26, 0x00);
    size_t at = 8 + bdLen;
    // A header and descriptor with no page succeed without change.
    if (at == listLen) return;
    if (at + 2 > listLen) return c.Fail(kSenseIllegalRequest, 0x1A, 0x00);
    const uint8_t page = list[at] & 0x3F;  // PS is reserved here and not looked at
    const uint8_t plen = list[at + 1];
    // Exactly one page can be set: the write parameters page, at the model's own length.
    if (page != 0x05 || model_.writeProfiles.empty() || plen != model_.writeParamsLength)
        return c.Fail(kSenseIllegalRequest, 0x26, 0x00);
    if (at + 2 + plen > listLen) return c.Fail(kSenseIllegalRequest, 0x1A, 0x00);
    std::vector<uint8_t> next(list.begin() + long(at), list.begin() + long(at + 2 + plen));
    next[0] = 0x05;
    const std::vector<uint8_t> mask = WriteParamsPage(1);
    // Every bit outside the changeable mask must match the current page, so byte 6, for one, can't
    // change at all.
    for (size_t i = 2; i < next.size(); ++i)
        if ((next[i] ^ writeParams_[i]) & ~mask[i]) return c.Fail(kSenseIllegalRequest, 0x26, 0x00);
    // Write types above 4 are rejected even though the mask lets those bits change.
    if ((next[2] & 0x0F) > 4) return c.Fail(kSenseIllegalRequest, 0x26, 0x00);  // write type
    writeParams_ = next;
    // A new page restarts tracking of the test write's next address.
    testNwaSet_ = false;
}

// ---- identity and state ----

// Vital product data: the list of pages, and the device identification with
// one designator of the logical unit, T10 vendor ID based: the vendor field
// and the product field.
std::vector<uint8_t> MmcDrive::VitalProductData(uint8_t page) const {
    std::vector<uint8_t> reply(4, 0);
    reply[0] = model_.peripheralType;
    reply[1] = page;
    // Page 00h lists the two pages served here.
    if (page == 0x00) {
        reply.insert(reply.end(), {0x00, 0x83});
    } else if (page == 0x83) {
        // The identifier is the space-padded 8-byte vendor and 16-byte product, 24 bytes in all.
        const std::string id = Field(model_.vendor, 8) + Field(model_.product, 16);
        reply.insert(reply.end(), {0x02, 0x01, 0x00, uint8_t(id.size())});  // ASCII; logical unit, T10 vendor ID
        reply.insert(reply.end(), id.begin(), id.end());
    } else {
        return {};
    }
    // The page length at bytes 2-3 leaves out the 4-byte header.
    Put16(reply, 2, uint32_t(reply.size() - 4));
    return reply;
}

void MmcDrive::Inquiry(Command& c) {
    const bool evpd = c.B(1) & 0x01;
    if (evpd) {
        const std::vector<uint8_t> page = VitalProductData(c.B(2));
        if (page.empty()) return c.InvalidField();
        return c.Reply(page, c.Be16(3));
    }
    if (c.B(2) != 0) return c.InvalidField();  // a page code needs EVPD
    // A 96-byte standard reply with additional length 91. Vendor, product and revision fill bytes
    // 8-35.
    std::vector<uint8_t> reply(96, 0);
    reply[0] = model_.peripheralType;
    reply[1] = model_.peripheralType == 0x00 ? 0x00 : 0x80;  // removable medium
    reply[2] = 0x05;
    reply[3] = 0x02;
    reply[4] = uint8_t(reply.size() - 5);
    const std::string id = Field(model_.vendor, 8) + Field(model_.product, 16) + Field(model_.revision, 4);
    std::memcpy(reply.data() + 8, id.data(), id.size());
    c.Reply(reply, c.Be16(3));
}

void MmcDrive::TestUnitReady(Command&) {}

void MmcDrive::RequestSense(Command& c) {
    // Reports only blanking progress or a missing disc. A failed command's sense goes back with
    // that command's result and is not kept for this.
    std::vector<uint8_t> s = FixedSense(kSenseNoSense, 0, 0);
    if (blankLeft_ > 0)
        s = FixedSense(kSenseNotReady, 0x04, 0x07, uint16_t((blankPolls_ - blankLeft_) * 65536 / blankPolls_));
    else if (!disc_)
        s = FixedSense(kSenseNotReady, 0x3A, 0x00);
    c.Reply(s, c.B(4));
}

// Without the load/eject bit nothing happens. Ejecting moves the disc to the tray and is refused
// while blanking. Loading takes the disc back from the tray and raises a unit attention. Loading
// with no disc in the tray, or with a disc already in, does nothing.
void MmcDrive::StartStopUnit(Command& c) {
    const bool loej = c.B(4) & 0x02;
    const bool start = c.B(4) & 0x01;
    if (!loej) return;
    if (!start && disc_) {
        if (blankLeft_ > 0) return c.Fail(kSenseNotReady, 0x04, 0x07);
        tray_ = std::move(disc_);
        // Moving from an optional leaves it holding a moved-from value, so the reset is what
        // empties it.
        disc_.reset();
    } else if (start && !disc_ && tray_) {
        disc_ = std::move(tray_);
        tray_.reset();
        unitAttention_ = true;
    }
}

void MmcDrive::PreventAllow(Command&) {}

void MmcDrive::ReadCapacity(Command& c) {
    std::vector<uint8_t> reply(8, 0);
    const uint32_t end = disc_->RecordedEnd();
    // The last block's address, or 0 for an empty disc: a recorded end of 100 gives 99.
    Put32(reply, 0, end ? end - 1 : 0);
    Put32(reply, 4, kSectorSize);
    c.Reply(reply, 8);
}

void MmcDrive::GetConfiguration(Command& c) {
    const uint8_t rt = c.B(1) & 0x03;
    const uint16_t start = c.Be16(2);
    // Request type 0 returns every feature from start on, 1 only the current ones, and 2 only the
    // one numbered start.
    if (rt == 3) return c.InvalidField();
    const uint16_t current = CurrentProfile();

    // A persistent feature is current whatever the medium; the others are
    // current only with a medium that has them.
    struct Feature {
        uint16_t code;
        bool persistent;
        bool current;
        std::vector<uint8_t> data;  // after the 4-byte descriptor header
    };
    std::vector<Feature> features;
    {
        std::vector<uint8_t> list;
        // Each profile descriptor is 4 bytes, with the current flag set for the loaded profile
        // only.
        for (uint16_t p : model_.profiles) list.insert(list.end(), {uint8_t(p >> 8), uint8_t(p), uint8_t(p == current), 0});
        features.push_back({0x0000, true, true, list});
    }
    features.push_back({0x0001, true, true, {0, 0, 0, 1, 0, 0, 0, 0}});  // core: SCSI
    features.push_back({0x0003, true, true, {0x29, 0, 0, 0}});          // removable medium: tray
    if (!model_.writeProfiles.empty()) {
        // Track at once is current only with CD-R or CD-RW loaded.
        const bool cdw = current == profile::kCdR || current == profile::kCdRw;
        features.push_back({0x002D, false, cdw, {0x40, 0, 0, 0}});  // track at once
    }

    std::vector<uint8_t> reply(8, 0);
    for (const Feature& f : features) {
        if (f.code < start || (rt == 1 && !f.current) || (rt == 2 && f.code != start)) continue;
        // Byte 2 of the descriptor carries persistent as 02h and current as 01h.
        reply.insert(reply.end(), {uint8_t(f.code >> 8), uint8_t(f.code),
                                   uint8_t((f.persistent ? 0x02 : 0) | (f.current ? 0x01 : 0)), uint8_t(f.data.size())});
        reply.insert(reply.end(), f.data.begin(), f.data.end());
    }
    // The data length leaves out its own 4 bytes. The current profile follows at 6-7, and is kNone
    // without a readable disc.
    Put32(reply, 0, uint32_t(reply.size() - 4));
    Put16(reply, 6, current);
    c.Reply(reply, c.Be16(7));
}

// ---- reading ----

void MmcDrive::Read10(Command& c) {
    const uint32_t lba = c.Be32(2);
    const uint32_t blocks = c.Be16(7);
    const Disc& d = *disc_;
    // Random-writable media read up to capacity, because unwritten sectors read as zeros;
    // sequential media read only up to the recorded end. The 64-bit sum stops a wrap from slipping
    // through: on a disc recorded to 100, lba 99 with 2 blocks fails.
    const uint32_t end = Disc::IsRandomWritable(d.Profile()) ? d.Capacity() : d.RecordedEnd();
    if (uint64_t(lba) + blocks > end) return c.Fail(kSenseIllegalRequest, 0x21, 0x00);
    std::vector<uint8_t> reply(size_t(blocks) * kSectorSize);
    for (uint32_t i = 0; i < blocks; ++i) d.ReadSector(lba + i, reply.data() + size_t(i) * kSectorSize);
    c.Reply(reply, uint32_t(reply.size()));
}

void MmcDrive::ReadToc(Command& c) {
    const bool msf = c.B(1) & 0x02;
    uint8_t format = c.B(2) & 0x0F;
    if (format == 0 && (c.B(9) >> 6)) format = c.B(9) >> 6;  // older form in the control byte
    const uint8_t number = c.B(6);
    const Disc& d = *disc_;
    const uint16_t alloc = c.Be16(7);

    // The TOC holds the closed tracks of complete sessions.
    const uint8_t sessions = d.CompleteSessionCount();
    // Track numbers are positions in the disc's track list plus one, so the numbering also counts
    // the open or blank tracks that the TOC leaves out.
    std::vector<std::pair<uint8_t, const Track*>> toc;
    for (size_t i = 0; i < d.Tracks().size(); ++i) {
        const Track& t = d.Tracks()[i];
        if (t.session <= sessions && !t.open && !t.Blank()) toc.emplace_back(uint8_t(i + 1), &t);
    }
    if (format == 4) {
        // Only CD-R and CD-RW get this format. Its lead-in bytes are fixed, and the lead-out is
        // the capacity in MSF, whose M, S and F bytes go to 12-14.
        if (d.Profile() != profile::kCdR && d.Profile() != profile::kCdRw) return c.InvalidField();
        std::vector<uint8_t> reply(28, 0);
        Put16(reply, 0, 26);
        reply[4] = 0xD0;
        reply[5] = 0x40;
        reply[6] = uint8_t(0x80 | (d.Profile() == profile::kCdRw ? 0x40 : 0));
        reply[8] = 97, reply[9] = 26, reply[10] = 66;  // lead-in start
        std::vector<uint8_t> leadOut(4);
        PutMsf(leadOut, 0, d.Capacity());
        std::copy(leadOut.begin() + 1, leadOut.end(), reply.begin() + 12);
        return c.Reply(reply, alloc);
    }
    if (format == 2) return FullToc(c, toc, sessions);
    // A disc with no closed track in a complete session has no TOC. Any format above 1 other than
    // 2 and 4 is rejected too.
    if (toc.empty() || format > 1) return c.InvalidField();
    // Every descriptor gets the same byte 1. The address is MSF or LBA, as the CDB's MSF bit asks.
    auto descriptor = [&](std::vector<uint8_t>& out, uint8_t track, uint32_t lba) {
        std::vector<uint8_t> e(8, 0);
        e[1] = 0x14;
        e[2] = track;
        PutAddress(e, 4, lba, msf);
        out.insert(out.end(), e.begin(), e.end());
    };
    std::vector<uint8_t> reply(4, 0);
    if (format == 1) {
        // Format 1 gives the first session as 1, then the last complete session and the first
        // track of that session.
        reply[2] = 1;
        reply[3] = sessions;
        for (auto& [n, t] : toc)
            if (t->session == sessions) {
                descriptor(reply, n, t->start);
                break;
            }
    } else {
        reply[2] = toc.front().first;
        reply[3] = toc.back().first;
        // number picks the first track to list. 0xAA lists only the lead-out, and a number above
        // the last track fails.
        if (number > toc.back().first && number != 0xAA) return c.InvalidField();
        for (auto& [n, t] : toc)
            if (n >= number && number != 0xAA) descriptor(reply, n, t->start);
        // The lead-out sits at the end of the last TOC track's written blocks.
        descriptor(reply, 0xAA, toc.back().second->start + toc.back().second->written);
    }
    Put16(reply, 0, uint32_t(reply.size() - 2));
    c.Reply(reply, alloc);
}

// Format 2 of a CD: for each complete session from the one asked for (0 as
// the first), the lead-in's points A0h (first track), A1h (last track), A2h
// (lead-out) and one per track, 11 bytes each, addresses always as MSF.
void MmcDrive::FullToc(Command& c, const std::vector<std::pair<uint8_t, const Track*>>& toc, uint8_t sessions) {
    // Session 0 asks for the first session.
    const uint8_t from = std::max<uint8_t>(c.B(6), 1);
    if (!Disc::IsCd(disc_->Profile()) || toc.empty() || from > sessions) return c.InvalidField();
    std::vector<uint8_t> reply(4, 0);
    reply[2] = 1;
    reply[3] = sessions;
    auto point = [&](uint8_t session, uint8_t pt, std::array<uint8_t, 3> p) {
        // Each point is 11 bytes, with the session number first and the address in the last three.
        reply.insert(reply.end(), {session, 0x14, 0x00, pt, 0, 0, 0, 0, p[0], p[1], p[2]});
    };
    auto msf = [](uint32_t lba) {
        std::vector<uint8_t> b(4);
        PutMsf(b, 0, lba);
        return std::array<uint8_t, 3>{b[1], b[2], b[3]};
    };
    for (uint8_t s = from; s <= sessions; ++s) {
        std::vector<std::pair<uint8_t, const Track*>> tracks;
        for (const auto& e : toc)
            if (e.second->session == s) tracks.push_back(e);
        if (tracks.empty()) continue;
        const Track& last = *tracks.back().second;
        point(s, 0xA0, {tracks.front().first, 0x00, 0});  // disc type 00h: CD-ROM
        point(s, 0xA1, {tracks.back().first, 0, 0});
        point(s, 0xA2, msf(last.start + last.written));
        for (const auto& [n, t] : tracks) point(s, n, msf(t->start));
    }
    // One session with two tracks gives 5 points: 4 + 55 = 59 bytes and a data length of 57.
    Put16(reply, 0, uint32_t(reply.size() - 2));
    c.Reply(reply, c.Be16(7));
}

void MmcDrive::ReadDiscInformation(Command& c) {
    if (c.B(1) & 0x07) return c.InvalidField();  // only standard disc information
    const Disc& d = *disc_;
    std::vector<uint8_t> reply(34, 0);
    Put16(reply, 0, 32);
    const uint8_t sessions = d.SessionCount();
    // 0 for an empty open session, 1 for an open one with data or a reservation, 3 for a closed
    // one.
    uint8_t lastState = 3;
    if (!d.Closed()) {
        bool any = false;
        for (const Track& t : d.Tracks())
            if (t.session == sessions && (!t.Blank() || t.reserved)) any = true;
        lastState = d.LastSessionOpen() ? (any ? 1 : 0) : 3;
    }
    if (Disc::IsRandomWritable(d.Profile())) lastState = 3;
    // Byte 2 packs the erasable bit 10h, the last session state in bits 2-3 and the disc status in
    // bits 0-1. A blank CD-RW gives 10h and a closed, written CD-ROM gives 0Eh.
    reply[2] = uint8_t((Disc::IsErasable(d.Profile()) ? 0x10 : 0) | lastState << 2 | uint8_t(d.Status()));
    reply[3] = 1;
    reply[4] = sessions;
    uint8_t first = 0, last = 0;
    // First and last track of the last session, as positions in the track list plus one.
    for (size_t i = 0; i < d.Tracks().size(); ++i)
        if (d.Tracks()[i].session == sessions) {
            if (!first) first = uint8_t(i + 1);
            last = uint8_t(i + 1);
        }
    reply[5] = first;
    reply[6] = last;
    reply[7] = 0x20;  // unrestricted use
    const bool cd = Disc::IsCd(d.Profile());
    // Closed and random-writable discs report all ones in both address fields. Otherwise the open
    // track's start and the capacity go there, as MSF on CD and as LBA elsewhere.
    if (d.Closed() || Disc::IsRandomWritable(d.Profile())) {
        Put32(reply, 16, 0xFFFFFFFF);
        Put32(reply, 20, 0xFFFFFFFF);
    } else {
        const Track* open = nullptr;
        for (const Track& t : d.Tracks())
            if (t.open) open = &t;
        PutAddress(reply, 16, open ? open->start : 0, cd);
        PutAddress(reply, 20, d.Capacity(), cd);
    }
    c.Reply(reply, c.Be16(7));
}

void MmcDrive::ReadTrackInformation(Command& c) {
    const Disc& d = *disc_;
    const uint8_t type = c.B(1) & 0x03;
    const uint32_t address = c.Be32(2);
    const auto& tracks = d.Tracks();
    size_t index = tracks.size();
    if (type == 0) {
        // By address: the last track whose span holds it, written blocks included. A blank open
        // track has no span, so no address finds it this way.
        for (size_t i = 0; i < tracks.size(); ++i)
            if (address >= tracks[i].start && address < tracks[i].start + std::max(tracks[i].size, tracks[i].written))
                index = i;
    } else if (type == 1) {
        // By number: 0xFF picks the last open track.
        if (address == 0xFF) {
            for (size_t i = 0; i < tracks.size(); ++i)
                if (tracks[i].open) index = i;
        } else if (address >= 1 && address <= tracks.size()) {
            index = address - 1;
        }
    } else if (type == 2) {
        // By session: scanning backwards leaves the first track of that session.
        for (size_t i = tracks.size(); i-- > 0;)
            if (tracks[i].session == address) index = i;
    }
    if (index >= tracks.size()) return c.InvalidField();
    const Track& t = tracks[index];
    const bool random = Disc::IsRandomWritable(d.Profile());
    // Only an open track, or a reserved track with room, on an appendable sequential disc counts
    // as writable.
    const bool writable = !d.Closed() && !random && (t.open || (t.reserved && t.written < t.size));
    std::vector<uint8_t> reply(36, 0);
    Put16(reply, 0, 34);
    reply[2] = uint8_t(index + 1);
    reply[3] = t.session;
    reply[5] = 0x04;
    reply[6] = uint8_t((t.reserved ? 0x80 : 0) | (t.Blank() ? 0x40 : 0) | (t.Blank() ? 0x0F : 0x01));
    reply[7] = uint8_t((t.written ? 0x02 : 0) | (writable ? 0x01 : 0));
    Put32(reply, 8, t.start);
    if (writable) Put32(reply, 12, t.NextWritable());
    uint32_t size = t.size;
    uint32_t free = 0;
    // An open track reports everything from its start to the capacity as its size, and that less
    // what is written as free. With capacity 359847 and start 11403 the size is 348444.
    if (t.open) {
        size = d.Capacity() > t.start ? d.Capacity() - t.start : 0;
        free = size > t.written ? size - t.written : 0;
    } else if (t.reserved) {
        free = t.size - t.written;
    }
    Put32(reply, 16, free);
    Put32(reply, 24, size);
    // The last recorded address is set only when something was written.
    if (t.written) Put32(reply, 28, t.start + t.written - 1);
    reply[32] = uint8_t((index + 1) >> 8);
    c.Reply(reply, c.Be16(7));
}

void MmcDrive::ReadBufferCapacity(Command& c) {
    std::vector<uint8_t> reply(12, 0);
    Put16(reply, 0, 10);
    // With the block bit, bytes 8-11 give the buffer in 2048-byte blocks, so 128 KiB gives 64.
    // Otherwise the length and the free space are both the full buffer, which is always reported
    // empty.
    if (c.B(1) & 0x01) {
        Put32(reply, 8, model_.bufferBytes / kSectorSize);
    } else {
        Put32(reply, 4, model_.bufferBytes);
        Put32(reply, 8, model_.bufferBytes);
    }
    c.Reply(reply, c.Be16(7));
}

void MmcDrive::ReadDvdStructure(Command& c) {
    const Disc& d = *disc_;
    if (!Disc::IsDvd(d.Profile())) return c.Fail(kSenseIllegalRequest, 0x30, 0x02);
    const uint8_t format = c.B(7);
    // Only format 0, for layer 0.
    if (format != 0x00 || c.B(6) != 0) return c.InvalidField();
    std::vector<uint8_t> reply(4 + 2048, 0);
    Put16(reply, 0, 2050);
    uint8_t book = 0x0;  // DVD-ROM
    switch (d.Profile()) {
        case profile::kDvdRam: book = 0x1; break;
        case profile::kDvdRSequential:
        case profile::kDvdRDualLayerSequential: book = 0x2; break;
        case profile::kDvdRwSequential:
        case profile::kDvdRwRestrictedOverwrite: book = 0x3; break;
        case profile::kDvdPlusRw: book = 0x9; break;
    }
    reply[4] = uint8_t(book << 4 | 0x01);
    reply[5] = 0x0F;  // 120 mm, rate not given
    reply[6] = d.Profile() == profile::kDvdRDualLayerSequential ? 0x21 : 0x01;
    reply[7] = 0x10;
    // The data area starts at 030000h and ends at that plus the capacity minus one, so 2295104
    // blocks end at 2491711.
    Put32(reply, 8, 0x030000);
    Put32(reply, 12, 0x030000 + d.Capacity() - 1);
    c.Reply(reply, c.Be16(8));
}

// ---- writing ----

void MmcDrive::Write10(Command& c) {
    Disc& d = *disc_;
    const uint32_t lba = c.Be32(2);
    const uint32_t blocks = c.Be16(7);
    const uint16_t p = d.Profile();
    // The loaded profile must be one the model writes, not merely one it reads.
    if (std::find(model_.writeProfiles.begin(), model_.writeProfiles.end(), p) == model_.writeProfiles.end())
        return c.Fail(kSenseIllegalRequest, 0x30, 0x05);
    if (uint64_t(lba) + blocks > d.Capacity()) return c.Fail(kSenseIllegalRequest, 0x21, 0x00);
    // Fits in 32 bits: at most 65535 blocks of 2048 bytes.
    const uint32_t bytes = blocks * kSectorSize;
    const std::vector<uint8_t> data = c.Out(bytes);
    // A short transfer fails before anything is stored.
    if (data.size() < bytes) return c.Fail(kSenseAbortedCommand, 0x4B, 0x00);
    if (blocks == 0) return;
    // The test-write bit of the write parameters page applies only to sequential media.
    const bool test = (writeParams_[2] & 0x10) && !Disc::IsRandomWritable(p);
    if (Disc::IsRandomWritable(p)) {
        for (uint32_t i = 0; i < blocks; ++i) d.WriteSector(lba + i, data.data() + size_t(i) * kSectorSize);
        d.NoteRandomWrite(lba, blocks);
        return;
    }
    if (test) {
        // A simulated write: addresses are checked as for a real one, nothing is stored.
        if (!testNwaSet_) {
            // The first test write must start at a real writable address, and later ones must
            // follow on from the last: 16 blocks at 1000, then the next at 1016. MODE SELECT,
            // closing a session, BLANK and Insert reset this tracking.
            Track* t = d.WritableTrackAt(lba);
            if (!t) return c.Fail(kSenseIllegalRequest, 0x21, 0x02);
            testNwa_ = lba;
            testNwaSet_ = true;
        }
        if (lba != testNwa_) return c.Fail(kSenseIllegalRequest, 0x21, 0x02);
        testNwa_ += blocks;
        return;
    }
    // A closed disc takes no writes. Otherwise the address must be some track's exact next
    // writable address.
    Track* t = d.Closed() ? nullptr : d.WritableTrackAt(lba);
    if (!t) return c.Fail(kSenseIllegalRequest, 0x21, 0x02);
    // A reserved track may not be overrun.
    if (t->reserved && t->written + uint64_t(blocks) > t->size) return c.Fail(kSenseIllegalRequest, 0x21, 0x02);
    for (uint32_t i = 0; i < blocks; ++i) d.WriteSector(lba + i, data.data() + size_t(i) * kSectorSize);
    t->written += blocks;
    // An open track's size follows what it holds.
    if (t->open) t->size = t->written;
}

void MmcDrive::SynchronizeCache(Command&) {}

void MmcDrive::CloseTrackSession(Command& c) {
    Disc& d = *disc_;
    const uint8_t function = c.B(2) & 0x07;
    if (!Disc::IsWritable(d.Profile())) return c.Fail(kSenseIllegalRequest, 0x30, 0x05);
    // Random-writable media accept the command whatever the function, since there is nothing to
    // close.
    if (Disc::IsRandomWritable(d.Profile())) return;  // nothing to close
    if (function != 1 && function != 2) return c.InvalidField();
    if (d.Closed()) return c.Fail(kSenseIllegalRequest, 0x2C, 0x00);
    const Track* open = d.OpenTrack();
    // True when the last session has data or a reservation.
    const bool anything = std::any_of(d.Tracks().begin(), d.Tracks().end(), [&](const Track& t) {
        return t.session == d.SessionCount() && (!t.Blank() || t.reserved);
    });
    if (function == 1) {
        // Closing a track needs an open track with something written.
        if (!open || open->Blank()) return c.Fail(kSenseIllegalRequest, 0x2C, 0x00);
        d.CloseTrack();
        return;
    }
    if (!anything) return c.Fail(kSenseIllegalRequest, 0x2C, 0x00);
    // The next session is allowed only when both bits of kMultiSessionNext are set in byte 3 of
    // the current write parameters.
    d.CloseSession((writeParams_[3] & kMultiSessionNext) == kMultiSessionNext);
    testNwaSet_ = false;
}

void MmcDrive::ReserveTrack(Command& c) {
    Disc& d = *disc_;
    if (Disc::IsRandomWritable(d.Profile()) || !Disc::IsWritable(d.Profile()) || d.Closed())
        return c.Fail(kSenseIllegalRequest, 0x30, 0x05);
    // Disc::Reserve fails for a non-blank open track, for zero blocks, or for a size past
    // capacity.
    if (!d.Reserve(c.Be32(5))) return c.InvalidField();
}

void MmcDrive::SendOpcInformation(Command& c) {
    // Only the medium check is made; the command's data is not used.
    if (!Disc::IsWritable(disc_->Profile())) return c.Fail(kSenseIllegalRequest, 0x30, 0x05);
}

void MmcDrive::Blank(Command& c) {
    Disc& d = *disc_;
    const uint8_t type = c.B(1) & 0x07;
    const bool immediate = c.B(1) & 0x10;
    if (!Disc::IsErasable(d.Profile())) return c.Fail(kSenseIllegalRequest, 0x30, 0x05);
    // Types 0 and 1 both erase the whole disc.
    if (type > 1) return c.InvalidField();
    testNwaSet_ = false;
    // Without the immediate bit, or when the model sets no polls, the erase happens at once.
    // Otherwise Gate counts down blankPolls medium commands and erases on the last one.
    if (!immediate || model_.blankPolls <= 0) {
        d.Erase();
        return;
    }
    blankPolls_ = blankLeft_ = model_.blankPolls;
}

void MmcDrive::SetStreaming(Command& c) {
    const uint32_t len = c.Be16(9);
    if (c.B(8) != 0) return c.InvalidField();  // only the performance descriptor
    const std::vector<uint8_t> list = c.Out(len);
    if (list.size() < len) return c.Fail(kSenseAbortedCommand, 0x4B, 0x00);
    if (len < 28) return c.Fail(kSenseIllegalRequest, 0x1A, 0x00);
    auto be32 = [&](size_t i) {
        return uint32_t(list[i]) << 24 | uint32_t(list[i + 1]) << 16 | uint32_t(list[i + 2]) << 8 | list[i + 3];
    };
    // The end block at 8 may not come before the start at 4, and the words at 16 and 24 must be
    // nonzero. The list is kept exactly as sent.
    if (be32(8) < be32(4) || be32(16) == 0 || be32(24) == 0) return c.Fail(kSenseIllegalRequest, 0x26, 0x00);
    streaming_ = list;
}

void MmcDrive::SendDvdStructure(Command& c) {
    const uint8_t format = c.B(7);
    const uint32_t len = c.Be16(8);
    const uint16_t p = disc_->Profile();
    const bool dashR = p == profile::kDvdRSequential || p == profile::kDvdRDualLayerSequential ||
                       p == profile::kDvdRwSequential || p == profile::kDvdRwRestrictedOverwrite;
    // Only format 0Fh, and only on DVD-R and DVD-RW media.
    if (format != 0x0F || !dashR) return c.InvalidField();
    const std::vector<uint8_t> list = c.Out(len);
    if (list.size() < len) return c.Fail(kSenseAbortedCommand, 0x4B, 0x00);
    if (len < 22) return c.Fail(kSenseIllegalRequest, 0x1A, 0x00);
    // The length in the first two bytes must cover everything after them.
    if (uint32_t(list[0] << 8 | list[1]) != len - 2) return c.Fail(kSenseIllegalRequest, 0x26, 0x00);
    // Bytes 8-21 must be 14 ASCII digits.
    for (size_t i = 8; i < 22; ++i)
        if (list[i] < '0' || list[i] > '9') return c.Fail(kSenseIllegalRequest, 0x26, 0x00);
    timeStamp_ = list;
}

void MmcDrive::SetCdSpeed(Command& c) {
    // A model without a capabilities page ignores the command.
    if (model_.capabilities.size() < 22) return;
    const uint16_t maxRead = uint16_t(model_.capabilities[8] << 8 | model_.capabilities[9]);
    const uint16_t maxWrite = uint16_t(model_.capabilities[18] << 8 | model_.capabilities[19]);
    // Requests above the maximum are clamped, so FFFFh on CdWriter gives 8467.
    readSpeed_ = std::min(c.Be16(2), maxRead);
    writeSpeed_ = std::min(c.Be16(4), maxWrite);
}

// ---- the test's side ----

void MmcDrive::Insert(Disc disc, bool unitAttention) {
    std::lock_guard<std::mutex> lock(mutex_);
    disc_ = std::move(disc);
    // A disc left in an opened tray is dropped.
    tray_.reset();
    blankLeft_ = 0;
    testNwaSet_ = false;
    // A pending unit attention stays pending even when this insert asks for none.
    unitAttention_ = unitAttention_ || unitAttention;
}

void MmcDrive::Remove(bool unitAttention) {
    std::lock_guard<std::mutex> lock(mutex_);
    disc_.reset();
    tray_.reset();
    blankLeft_ = 0;
    unitAttention_ = unitAttention_ || unitAttention;
}

bool MmcDrive::HasDisc() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return disc_.has_value();
}

Disc MmcDrive::CopyOfDisc() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!disc_) throw std::logic_error("the simulated drive holds no disc");
    return *disc_;
}

// Exports from a copy taken under the lock, so the file is written without holding it.
void MmcDrive::ExportImage(const std::string& path) const { CopyOfDisc().ExportImage(path); }

// Applies to the next n commands that need a medium and find a disc.
void MmcDrive::BecomeReadyAfter(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    becomingReady_ = n;
}

bool MmcDrive::Blanking() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blankLeft_ > 0;
}

void MmcDrive::InjectBusy(int count, int opcode) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A count of 0 or less adds nothing. opcode may be kAnyOpcode.
    if (count > 0) injections_.push_back({opcode, count, true, {}});
}

void MmcDrive::InjectSense(uint8_t key, uint8_t asc, uint8_t ascq, int count, int opcode) {
    InjectSense(FixedSense(key, asc, ascq), count, opcode);
}

void MmcDrive::InjectSense(std::vector<uint8_t> sense, int count, int opcode) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count > 0) injections_.push_back({opcode, count, false, std::move(sense)});
}

void MmcDrive::SetHandler(uint8_t opcode, CustomHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(custom_, [&](const auto& e) { return e.first == opcode; });
    // A null handler only removes the one set for that opcode.
    if (handler) custom_.emplace_back(opcode, std::move(handler));
}

// Returns a copy, so the test can read it while requests go on.
std::vector<Exchange> MmcDrive::Record() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

size_t MmcDrive::Count(uint8_t opcode) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_t(std::count_if(record_.begin(), record_.end(), [&](const Exchange& x) { return x.Opcode() == opcode; }));
}

void MmcDrive::ClearRecord() {
    std::lock_guard<std::mutex> lock(mutex_);
    record_.clear();
}

bool MmcDrive::TestWrite() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The test-write bit 10h of byte 2 of the current write parameters page.
    return writeParams_[2] & 0x10;
}

std::vector<uint8_t> MmcDrive::WriteParams() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeParams_;
}

uint16_t MmcDrive::ReadSpeedKBs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return readSpeed_;
}

uint16_t MmcDrive::WriteSpeedKBs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeSpeed_;
}

std::vector<uint8_t> MmcDrive::Streaming() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streaming_;
}

std::vector<uint8_t> MmcDrive::DvdTimeStamp() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeStamp_;
}

}  // namespace sim
