#pragma once
// A simulated drive of the multimedia command standard: the model (INQUIRY
// identity, profiles, capabilities page, write parameters page) is data, the
// medium is a Disc, and each command is one entry of a table in MmcDrive.cpp
// with one small handler. Replies keep the standard's layout (big-endian
// fields, lengths that count what follows, cut to the allocation length and
// to the request's buffer); its own failures carry fixed-format sense data.
//
// Tests may also inject BUSY or sense, in either format, for the next
// requests, add or replace a command, and read the record of every request.
// All members are safe to call from any thread; requests are answered one at
// a time.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/sim/Disc.h"
#include "support/sim/SimDrive.h"

namespace sim {

constexpr uint8_t kStatusGood = 0x00;
constexpr uint8_t kStatusCheckCondition = 0x02;
constexpr uint8_t kStatusBusy = 0x08;

constexpr uint8_t kSenseNoSense = 0x0;
constexpr uint8_t kSenseRecoveredError = 0x1;
constexpr uint8_t kSenseNotReady = 0x2;
constexpr uint8_t kSenseMediumError = 0x3;
constexpr uint8_t kSenseIllegalRequest = 0x5;
constexpr uint8_t kSenseUnitAttention = 0x6;
constexpr uint8_t kSenseAbortedCommand = 0xB;

// 18 bytes of fixed-format sense (response code 70h, additional length 10).
// sks, when given, fills the sense-key specific bytes 15-17 with SKSV set:
// for NOT READY it is the progress indication, 0 to 65535.
std::vector<uint8_t> FixedSense(uint8_t key, uint8_t asc, uint8_t ascq,
                                std::optional<uint16_t> sks = std::nullopt);
// Descriptor-format sense (response code 72h), as a drive sends it when its
// control page asks for that format: key, ASC and ASCQ in bytes 1-3; sks,
// when given, follows as a sense-key specific descriptor (02h) with SKSV
// set, else no descriptor follows (additional length 0).
std::vector<uint8_t> DescriptorSense(uint8_t key, uint8_t asc, uint8_t ascq,
                                     std::optional<uint16_t> sks = std::nullopt);
// The same sense reported as a deferred error, the end of an earlier
// command (an immediate BLANK, say): response code 71h or 73h.
std::vector<uint8_t> Deferred(std::vector<uint8_t> sense);
// Descriptor-format sense with one more descriptor after those it holds:
// type, additional length, then the bytes given; byte 7 counts it.
std::vector<uint8_t> WithDescriptor(std::vector<uint8_t> sense, uint8_t type, std::vector<uint8_t> bytes);

// What the drive is: everything here is plain data a test may change.
struct DriveModel {
    uint8_t peripheralType = 0x05;  // 05h CD/DVD, 04h write-once, 00h disk
    std::string vendor;             // sent as 8, 16 and 4 bytes: cut or blank-padded,
    std::string product;            // NUL bytes kept
    std::string revision;
    std::vector<uint16_t> profiles;       // GET CONFIGURATION's profile list
    std::vector<uint16_t> writeProfiles;  // media it records
    std::vector<uint8_t> capabilities;    // page 2Ah, default values, from byte 0;
                                          // bytes 12-13 are sent from bufferBytes
    uint8_t writeParamsLength = 0x32;     // page 05h length: 32h or 36h
    bool blockDescriptor = false;         // MODE SENSE sends one unless DBD is set
    bool savablePages = false;            // the PS bit of the pages
    uint32_t bufferBytes = 2 * 1024 * 1024;  // page 2Ah and READ BUFFER CAPACITY
    int blankPolls = 3;                   // polls refused while BLANK runs

    static DriveModel DvdWriter();  // reads and writes CDs and DVDs
    static DriveModel CdWriter();   // reads and writes CDs
    static DriveModel CdRom();      // reads CDs
    static DriveModel WriteOnce();  // a write-once device (type 04h)
    static DriveModel Disk();       // a direct-access disk (type 00h)
};

// One request as the drive saw it and answered it.
struct Exchange {
    std::vector<uint8_t> cdb;      // the CDB's length in bytes
    Dir dir = Dir::None;
    uint32_t length = 0;
    uint32_t timeoutMs = 0;
    std::vector<uint8_t> dataOut;  // bytes the host offered (data out)
    std::vector<uint8_t> dataIn;   // bytes the drive moved to the host
    Result result;
    uint8_t Opcode() const { return cdb.empty() ? 0 : cdb[0]; }
};

class MmcDrive : public Drive {
public:
    static constexpr int kAnyOpcode = -1;
    using CustomHandler = std::function<Result(const Request&)>;

    explicit MmcDrive(DriveModel model = DriveModel::DvdWriter());
    Result Execute(const Request& r) override;

    const DriveModel& Model() const { return model_; }

    // The medium. Inserting or removing one makes the next command (other
    // than INQUIRY, REQUEST SENSE, GET CONFIGURATION) report UNIT ATTENTION
    // 06/28/00 once, unless unitAttention is false.
    void Insert(Disc disc, bool unitAttention = true);
    void Remove(bool unitAttention = true);
    bool HasDisc() const;
    Disc CopyOfDisc() const;  // throws std::logic_error without a disc
    void ExportImage(const std::string& path) const;
    // The next n commands that need the medium answer 02/04/01.
    void BecomeReadyAfter(int n);
    bool Blanking() const;

    // Injection: the next count requests with that opcode (or any) answer
    // BUSY, or CHECK CONDITION with the given sense (fixed format from key,
    // ASC and ASCQ, or the sense data as given), and do nothing else.
    void InjectBusy(int count, int opcode = kAnyOpcode);
    void InjectSense(uint8_t key, uint8_t asc, uint8_t ascq, int count, int opcode = kAnyOpcode);
    void InjectSense(std::vector<uint8_t> sense, int count, int opcode = kAnyOpcode);
    // Adds a command or replaces one: the handler answers in place of the
    // table's checks and handler; injections still come first. It runs
    // without the drive's lock, so it may call the drive.
    void SetHandler(uint8_t opcode, CustomHandler handler);

    // The record of every request, oldest first.
    std::vector<Exchange> Record() const;
    size_t Count(uint8_t opcode) const;
    void ClearRecord();

    // State that commands set.
    bool TestWrite() const;                  // page 05h, byte 2 bit 4
    std::vector<uint8_t> WriteParams() const;  // page 05h, current values
    uint16_t ReadSpeedKBs() const;
    uint16_t WriteSpeedKBs() const;
    std::vector<uint8_t> Streaming() const;  // last SET STREAMING parameters
    std::vector<uint8_t> DvdTimeStamp() const;  // last time stamp sent

private:
    struct Command;
    using Handler = void (MmcDrive::*)(Command&);
    struct Entry;
    static const Entry* Find(uint8_t opcode);

    struct Injection {
        int opcode;
        int count;
        bool busy;
        std::vector<uint8_t> sense;
    };

    bool Injected(Command& c);
    void Answer(Command& c);
    bool Gate(Command& c, const Entry& e);
    uint16_t CurrentProfile() const;
    bool DiscReadable() const;
    std::vector<uint8_t> CapsPage(uint8_t pc) const;
    std::vector<uint8_t> WriteParamsPage(uint8_t pc) const;
    std::vector<uint8_t> VitalProductData(uint8_t page) const;  // empty for a page it lacks

    void TestUnitReady(Command& c);
    void RequestSense(Command& c);
    void Inquiry(Command& c);
    void StartStopUnit(Command& c);
    void PreventAllow(Command& c);
    void ReadCapacity(Command& c);
    void Read10(Command& c);
    void Write10(Command& c);
    void SynchronizeCache(Command& c);
    void ReadToc(Command& c);
    void FullToc(Command& c, const std::vector<std::pair<uint8_t, const Track*>>& toc, uint8_t sessions);
    void GetConfiguration(Command& c);
    void ReadDiscInformation(Command& c);
    void ReadTrackInformation(Command& c);
    void ReserveTrack(Command& c);
    void SendOpcInformation(Command& c);
    void ModeSelect10(Command& c);
    void ModeSense10(Command& c);
    void CloseTrackSession(Command& c);
    void ReadBufferCapacity(Command& c);
    void Blank(Command& c);
    void ReadDvdStructure(Command& c);
    void SetStreaming(Command& c);
    void SetCdSpeed(Command& c);
    void SendDvdStructure(Command& c);

    mutable std::mutex mutex_;
    DriveModel model_;
    std::optional<Disc> disc_;
    std::optional<Disc> tray_;  // ejected medium, loaded again by START STOP UNIT
    bool unitAttention_ = false;
    int becomingReady_ = 0;
    int blankLeft_ = 0;         // polls still refused
    int blankPolls_ = 0;        // polls of the running blank
    uint32_t testNwa_ = 0;      // next address of a test write
    bool testNwaSet_ = false;
    std::vector<uint8_t> writeParams_;
    uint16_t readSpeed_ = 0;
    uint16_t writeSpeed_ = 0;
    std::vector<uint8_t> streaming_;
    std::vector<uint8_t> timeStamp_;
    std::vector<Injection> injections_;
    std::vector<std::pair<uint8_t, CustomHandler>> custom_;
    std::vector<Exchange> record_;
};

}  // namespace sim
