// The multimedia command builders of the device component, the byte-order
// helpers and the buffers of the device layer.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CDR/tnDrvLib.h"

// Builds multimedia command blocks for the selected drive and sends each one through SendCommand.
// SendCommand copies the block into a cleared request and hands it to ExecuteSRB. Multi-byte
// command fields are written big-endian by reversing the value's bytes, and some replies are
// turned back into host order in place. The four buffers at file scope are shared by every device
// without a lock. Builders that use them overwrite whatever the previous call left there.
uint8_t ParamBuffer[498];
uint8_t TransferBuffer[63492];
uint8_t DiscInfoBuffer[56];
uint8_t SessionInfoBuffer[4];

namespace {

// Only the event flag with no direction bits marks a command that moves no data.
constexpr uint8_t kNoData = SRB_EVENT_NOTIFY;
constexpr uint8_t kDataIn = SRB_EVENT_NOTIFY | SRB_DIR_IN;
constexpr uint8_t kDataOut = SRB_EVENT_NOTIFY | SRB_DIR_OUT;

constexpr int32_t kShortMs = 10000;
constexpr int32_t kMediumMs = 20000;

// A host value into a big-endian CDB field of N bytes.
template <typename T>
void PutBe(uint8_t* field, T value, int32_t n = sizeof(T)) {
    // Reverses the first n bytes of value into field, so a uint16_t 0x1234 on a little-endian host
    // lands as bytes 12 34.
    MoveReversed(&value, field, n);
}

uint16_t GetBe16(const uint8_t* field) {
    uint16_t v = 0;
    MoveReversed(field, &v, 2);
    return v;
}

uint32_t GetBe32(const uint8_t* field) {
    uint32_t v = 0;
    MoveReversed(field, &v, 4);
    return v;
}

// Turns the big-endian field at b + at into host order, in place.
void ToHost16(uint8_t* b, size_t at) {
    // Rewrites the two bytes in place, so bytes 00 20 read afterwards as the host value 0x20.
    const uint16_t v = GetBe16(b + at);
    std::memcpy(b + at, &v, 2);
}

void ToHost32(uint8_t* b, size_t at) {
    const uint32_t v = GetBe32(b + at);
    std::memcpy(b + at, &v, 4);
}

// A length that fits a buffer of size bytes.
bool Fits(int32_t len, size_t size) { return len >= 0 && static_cast<size_t>(len) <= size; }

}  // namespace

// Exchanges the two bytes, so 0x1234 becomes 0x3412.
uint16_t Swap16(uint16_t Value) { return static_cast<uint16_t>(Value << 8 | Value >> 8); }

uint32_t Swap32(uint32_t Value) {
    // Moves each byte to the mirrored position, so 0x11223344 becomes 0x44332211.
    return Value << 24 | (Value & 0xFF00u) << 8 | (Value >> 8 & 0xFF00u) | Value >> 24;
}

void MoveReversed(const void* Src, void* Dst, int32_t N) {
    const auto* src = static_cast<const uint8_t*>(Src);
    auto* dst = static_cast<uint8_t*>(Dst);
    // An N of zero or less never enters the loop and copies nothing.
    for (int32_t i = 0; i < N; ++i) dst[N - 1 - i] = src[i];
}

// A second has 75 frames and a minute has 4500, so 0:02:00 gives 150.
int32_t MSFToFrames(uint8_t M, uint8_t S, uint8_t F) { return M * 4500 + S * 75 + F; }

bool TSCSIDevice::SendCommand(std::span<const uint8_t> Cdb, uint8_t Flags, uint8_t* Buffer, uint32_t BufLen,
                              int32_t Timeout) {
    SRB_ExecSCSICmd srb{};
    srb.SRB_Flags = Flags;
    srb.SRB_BufPointer = Buffer;
    srb.SRB_BufLen = BufLen;
    srb.SRB_SenseLen = SENSE_LEN;
    // A command longer than the block's CDB field is cut to fit, and the CDB length records only
    // the bytes that were copied.
    const size_t len = std::min(Cdb.size(), sizeof srb.CDBByte);
    srb.SRB_CDBLen = static_cast<uint8_t>(len);
    std::copy_n(Cdb.begin(), len, srb.CDBByte);
    ExecuteSRB(srb, Timeout);
    // ExecuteSRB's return value is ignored. A request that was not sent keeps status 0, so
    // SRBSucceeded reports it as a failure.
    return SRBSucceeded(srb);
}

bool TSCSIDevice::TestUnitReady(int32_t Timeout) {
    const uint8_t cdb[6] = {0x00};
    return SendCommand(cdb, kNoData, nullptr, 0, Timeout);
}

bool TSCSIDevice::Inquiry() {
    // Byte 4 is the allocation length, so the drive sends at most 128 bytes.
    const uint8_t cdb[6] = {0x12, 0, 0, 0, 128};
    return SendCommand(cdb, kDataIn, InquiryData, 128, kShortMs);
}

bool TSCSIDevice::ModeSense10(uint8_t Page, uint8_t* Dest, size_t DestLen, int32_t Len, bool DefaultValues) {
    if (Dest && DestLen) std::memset(Dest, 0, DestLen);
    // Dest is already cleared at this point, so a rejected length still leaves it all zero.
    if (!Fits(Len, DestLen) || !Fits(Len, sizeof TransferBuffer) || (Len > 0 && !Dest)) return false;
    // Bytes the drive does not send read as zero.
    std::memset(TransferBuffer, 0, static_cast<size_t>(Len));
    // Setting 0x80 in byte 2 asks for the default values instead of the current ones.
    uint8_t cdb[10] = {0x5A, 0, static_cast<uint8_t>(Page | (DefaultValues ? 0x80 : 0x00))};
    PutBe(cdb + 7, static_cast<uint16_t>(Len));
    if (!SendCommand(cdb, kDataIn, TransferBuffer, static_cast<uint32_t>(Len), kMediumMs)) return false;
    // Dest is filled only after success, so a failed command leaves it zeroed.
    std::memcpy(Dest, TransferBuffer, static_cast<size_t>(Len));
    return true;
}

bool TSCSIDevice::GetConfiguration(uint8_t RT, uint16_t StartFeature, uint8_t* Buffer, int32_t Len) {
    // Only lengths from 0 to FFFFh fit the two-byte allocation field, and a negative Len sends
    // nothing.
    if (!Fits(Len, 0xFFFF)) return false;
    uint8_t cdb[10] = {0x46, RT};
    PutBe(cdb + 2, StartFeature);
    PutBe(cdb + 7, static_cast<uint16_t>(Len));
    return SendCommand(cdb, kDataIn, Buffer, static_cast<uint32_t>(Len), kShortMs);
}

bool TSCSIDevice::SetStreaming(uint8_t* Buffer, uint16_t Len) {
    uint8_t cdb[12] = {0xB6};
    PutBe(cdb + 9, Len);
    return SendCommand(cdb, kDataOut, Buffer, Len, kShortMs);
}

bool TSCSIDevice::SendDVDStructure(uint8_t Format, uint8_t* Buffer, uint16_t Len) {
    uint8_t cdb[12] = {0xBF};
    cdb[7] = Format;
    PutBe(cdb + 8, Len);
    return SendCommand(cdb, kDataOut, Buffer, Len, kShortMs);
}

bool TSCSIDevice::SendDVDTimeStamp(rt::TDateTime Time) {
    constexpr uint16_t kListLen = 22;
    std::memset(ParamBuffer, 0, sizeof ParamBuffer);
    // The list length excludes its own two bytes, so 22 - 2 = 20 goes in byte 1.
    ParamBuffer[1] = kListLen - 2;
    int year, month, day, hour, min, sec, msec;
    rt::DecodeDateTime(Time, year, month, day, hour, min, sec, msec);
    char digits[32];
    // Taking year % 10000 keeps the year to four digits, so 14 digits plus the terminator fit in
    // digits, and exactly those 14 digits are copied to byte 8.
    std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d", year % 10000, month, day, hour, min, sec);
    std::memcpy(ParamBuffer + 8, digits, 14);
    return SendDVDStructure(0x0F, ParamBuffer, kListLen);
}

bool TSCSIDevice::ReadDVDStructure(uint8_t* Buffer, uint16_t Len) {
    uint8_t cdb[12] = {0xAD};
    PutBe(cdb + 8, Len);
    return SendCommand(cdb, kDataIn, Buffer, Len, kShortMs);
}

bool TSCSIDevice::ModeSelect10(const uint8_t* ParamList, int32_t Len) {
    if (!Fits(Len, sizeof TransferBuffer) || (Len > 0 && !ParamList)) return false;
    if (Len > 0) std::memcpy(TransferBuffer, ParamList, static_cast<size_t>(Len));
    // Byte 1 holds 0x10, the page-format bit named in the header comment.
    uint8_t cdb[10] = {0x55, 0x10};
    PutBe(cdb + 7, static_cast<uint16_t>(Len));
    return SendCommand(cdb, kDataOut, TransferBuffer, static_cast<uint32_t>(Len), kShortMs);
}

bool TSCSIDevice::SendOPCInformation() {
    const uint8_t cdb[10] = {0x54, 0x01};
    // This command gets a 150-second time-out, longer than the 10-second limit of the short
    // commands.
    return SendCommand(cdb, kNoData, nullptr, 0, 150000);
}

bool TSCSIDevice::CloseSession() {
    // This command gets a three-minute time-out.
    const uint8_t cdb[10] = {0x5B, 0x01, 0x02};
    return SendCommand(cdb, kNoData, nullptr, 0, 180000);
}

bool TSCSIDevice::StartStopUnit(bool Eject) {
    // 0x02 sets only the eject bit, while 0x03 adds the start bit, which loads the disc.
    const uint8_t cdb[6] = {0x1B, 0, 0, 0, static_cast<uint8_t>(Eject ? 0x02 : 0x03)};
    return SendCommand(cdb, kNoData, nullptr, 0, kMediumMs);
}

bool TSCSIDevice::Read10(int32_t LBA, uint16_t Blocks, uint8_t* Buffer, uint32_t BufLen) {
    uint8_t cdb[10] = {0x28};
    // The LBA fills bytes 2 to 5 and the block count fills bytes 7 and 8.
    PutBe(cdb + 2, LBA);
    PutBe(cdb + 7, Blocks);
    return SendCommand(cdb, kDataIn, Buffer, BufLen, kShortMs);
}

bool TSCSIDevice::ReserveTrack(uint32_t Blocks) {
    uint8_t cdb[10] = {0x53};
    PutBe(cdb + 5, Blocks);
    return SendCommand(cdb, kDataIn, ParamBuffer, 8, kShortMs);
}

bool TSCSIDevice::Write10(int32_t LBA, uint8_t Blocks, uint8_t* Buffer, uint32_t BufLen, uint8_t Flags) {
    uint8_t cdb[10] = {0x2A};
    PutBe(cdb + 2, LBA);
    // The block count is a single byte at byte 8, so at most 255 blocks go per call and byte 7
    // stays zero.
    cdb[8] = Blocks;
    return SendCommand(cdb, Flags, Buffer, BufLen, 120000);
}

bool TSCSIDevice::SynchronizeCache(int32_t Timeout) {
    const uint8_t cdb[10] = {0x35, 0, 0x02};
    return SendCommand(cdb, kNoData, nullptr, 0, Timeout);
}

bool TSCSIDevice::SetCDSpeed(uint16_t ReadX, uint16_t WriteX) {
    const auto kbs = [](uint16_t x) -> uint16_t {
        // Speeds are multiplied by 177, so 8X gives 1416 KB/s. 371X gives 65667, which is above
        // FFFFh, so it saturates to FFFFh, and 0 also asks for FFFFh.
        const uint32_t v = uint32_t{x} * 177;
        return x == 0 || v > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(v);
    };
    uint8_t cdb[12] = {0xBB};
    PutBe(cdb + 2, kbs(ReadX));
    PutBe(cdb + 4, kbs(WriteX));
    return SendCommand(cdb, kNoData, nullptr, 0, kShortMs);
}

bool TSCSIDevice::ReadBufferCapacity(uint32_t& BufferSize, uint32_t& FreeSize) {
    constexpr uint8_t kLen = 32;
    std::memset(ParamBuffer, 0, kLen);
    const uint8_t cdb[10] = {0x5C, 0, 0, 0, 0, 0, 0, 0, kLen};
    if (!SendCommand(cdb, kDataIn, ParamBuffer, kLen, kShortMs)) return false;
    // The buffer length is read from reply bytes 4 to 7 and the blank length from bytes 8 to 11,
    // and both are kept on the device.
    BufferSize = DeviceBufferSize = GetBe32(ParamBuffer + 4);
    FreeSize = DeviceFreeBufferSize = GetBe32(ParamBuffer + 8);
    return true;
}

bool TSCSIDevice::ReadTrackInformation(uint8_t Track) {
    std::memset(TrackInfo, 0, sizeof TrackInfo);
    const uint8_t cdb[10] = {0x52, 0x01, 0, 0, 0, Track, 0, 0, sizeof TrackInfo};
    if (!SendCommand(cdb, kDataIn, TrackInfo, sizeof TrackInfo, kShortMs)) return false;
    ToHost16(TrackInfo, 0);
    // Converts the lengths and addresses listed in the header comment, one field at a time.
    for (size_t at : {8, 12, 16, 24, 28}) ToHost32(TrackInfo, at);
    return true;
}

bool TSCSIDevice::ReadDiscInformation() {
    std::memset(DiscInfoBuffer, 0, sizeof DiscInfoBuffer);
    const uint8_t cdb[10] = {0x51, 0, 0, 0, 0, 0, 0, 0, sizeof DiscInfoBuffer};
    if (!SendCommand(cdb, kDataIn, DiscInfoBuffer, sizeof DiscInfoBuffer, kShortMs)) return false;
    ToHost16(DiscInfoBuffer, 0);
    return true;
}

bool TSCSIDevice::ReadTOC(uint8_t Format, uint8_t* Buffer, int32_t AllocLen, uint8_t Track, bool MSF,
                          uint8_t Control) {
    if (!Fits(AllocLen, 0xFFFF)) return false;
    uint8_t cdb[10] = {0x43, static_cast<uint8_t>(MSF ? 0x02 : 0x00), Format};
    cdb[6] = Track;
    PutBe(cdb + 7, static_cast<uint16_t>(AllocLen));
    cdb[9] = Control;
    return SendCommand(cdb, kDataIn, Buffer, static_cast<uint32_t>(AllocLen), kShortMs);
}

uint8_t TSCSIDevice::GetLastSessionNumber() {
    std::memset(SessionInfoBuffer, 0, sizeof SessionInfoBuffer);
    // Format 1 returns session information, and byte 3 holds the last complete session; a failed
    // read returns 0 even though the buffer was cleared.
    if (!ReadTOC(1, SessionInfoBuffer, sizeof SessionInfoBuffer, 0, false, 0)) return 0;
    return SessionInfoBuffer[3];
}
