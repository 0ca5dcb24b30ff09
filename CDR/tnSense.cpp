// Failure decoding: a finished request's status, host-adapter status, target
// status and sense data become LastError, LastSense and TargetBusy.
#include "CDR/tnSense.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "CDR/tnDrvLib.h"

namespace {

// FindSenseText's binary search needs these rows ascending by (ASC, ASCQ).
constexpr TSenseRow kSenseRows[] = {
#include "CDR/tnSenseTable.inc"
};

const char* HostAdapterText(uint8_t haStat) {
    switch (haStat) {
    case 0x09: return "COMMAND TIMEOUT";
    case 0x0B: return "SRB TIMEOUT";
    case 0x0D: return "MESSAGE REJECT";
    case 0x0E: return "BUS RESET";
    case 0x0F: return "PARITY ERROR";
    case 0x10: return "REQUEST SENSE FAILED";
    case 0x11: return "SELECTION TIMEOUT";
    case 0x12: return "DATA OVERRUN";
    case 0x13: return "UNEXPECTED BUSFREE";
    case 0x14: return "BUS PAHSE SEQUENCE";
    default: return "UNKNOWN";
    }
}

const char* TargetStatusText(uint8_t targStat) {
    switch (targStat) {
    case 0x00:
    // DecodeError replaces exactly this text with the sense-key text, so an SS_ERR with no
    // host-adapter status and target status 0 also reads the sense.
    case 0x02: return "CHECK CONDITION";
    case 0x08: return "TARGET BUSY";
    case 0x18: return "TARGET RESERVATION CONFLICT";
    case 0x28: return "TARGET QUEUE FULL";
    default: return "UNKNOWN";
    }
}

// Indexed by the 4-bit sense key, so every key has a text.
constexpr const char* kSenseKeyTexts[16] = {
    "NO SENSE", "RECOVERED ERROR", "NOT READY", "MEDIUM ERROR",
    "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
    "ERASE CHECK", "VENDOR SPECIFIC", "COPY ABORTED", "ABORTED COMMAND",
    "EQUAL", "VOLUME OVERFLOW", "MISCOMPARE", "RESERVED",
};

// The text that stands for a check condition, from the sense data.
const char* SenseKeyText(const uint8_t* sense) {
    const TSenseCodes codes = ReadSenseCodes(sense);
    if (codes.Form == TSenseCodes::Format::None) return "NONE";
    if (!codes.HasKey()) return "UNKNOWN";
    // The marks are looked at only under key 0, filemark first, then end of media, then incorrect
    // length.
    if (codes.Key == 0) {
        if (codes.Marks & 0x80) return "FILE MARK";
        if (codes.Marks & 0x40) return "END OF MEDIA";
        if (codes.Marks & 0x20) return "ILLEGAL LENGTH";
    }
    return kSenseKeyTexts[codes.Key];
}

}  // namespace

std::span<const TSenseRow> SenseTable() { return kSenseRows; }

const char* FindSenseText(uint8_t asc, uint8_t ascq) {
    // ASC in the high byte and ASCQ in the low keep the table's order: ASC 3Ah, ASCQ 01h gives
    // 3A01h. lower_bound may land on the next row, so the key is compared again.
    const auto key = [](const TSenseRow& r) { return (r.Asc << 8) | r.Ascq; };
    const int wanted = (asc << 8) | ascq;
    const auto* it = std::lower_bound(std::begin(kSenseRows), std::end(kSenseRows), wanted,
                                      [&](const TSenseRow& r, int k) { return key(r) < k; });
    return it != std::end(kSenseRows) && key(*it) == wanted ? it->Text : nullptr;
}

TSenseCodes ReadSenseCodes(const uint8_t* sense) {
    using Format = TSenseCodes::Format;
    TSenseCodes codes;
    // Descriptor format returns early; every other branch, even response code 0, still reads bytes
    // 12, 13 and 7, so at least 14 bytes must be readable.
    if (sense[0] == 0) {
        codes.Form = Format::None;
    } else if ((sense[0] & 0x7E) == 0x72) {
        codes.Form = Format::Descriptor;
        codes.Deferred = (sense[0] & 0x01) != 0;
        codes.Key = sense[1] & 0x0F;
        codes.Asc = sense[2];
        codes.Ascq = sense[3];
        codes.HasCodes = true;
        return codes;
    } else if ((sense[0] & 0x7E) == 0x70) {
        codes.Form = Format::Fixed;
        codes.Deferred = (sense[0] & 0x01) != 0;
        codes.Key = sense[2] & 0x0F;
        codes.Marks = sense[2] & 0xE0;
    } else {
        codes.Form = Format::Other;
    }
    codes.Asc = sense[12];
    codes.Ascq = sense[13];
    codes.HasCodes = sense[7] != 0;
    return codes;
}

std::string TSCSIDevice::StatusText(uint8_t Status, uint8_t HaStat, uint8_t TargStat) {
    // Reset on every call; it is set only for SS_ERR with no host-adapter status and target status
    // 08h, since a host-adapter status takes precedence.
    TargetBusy = false;
    switch (Status) {
    case SS_ABORTED:
    case SS_ABORT_FAIL: return "ABORTED";
    case SS_ERR:
        if (HaStat != 0) return HostAdapterText(HaStat);
        TargetBusy = TargStat == 0x08;
        return TargetStatusText(TargStat);
    case SS_INVALID_CMD: return "INVALID REQUEST";
    case SS_INVALID_HA: return "INVALID HOST ADAPTER";
    case SS_NO_DEVICE: return "NO DEVICE";
    case SS_INVALID_SRB: return "INVALID SRB";
    case SS_BUFFER_ALIGN: return "BUFFER ALIGNMENT";
    case SS_ASPI_IS_BUSY: return "ASPI IS BUSY";
    case SS_BUFFER_TOO_BIG: return "BUFFER TOO BIG";
    default: return "UNKNOWN";
    }
}

void TSCSIDevice::DecodeError(const SRB_ExecSCSICmd& srb) {
    // The status goes through LoadSRBStatus before it is mapped to text.
    std::string text = StatusText(LoadSRBStatus(srb.SRB_Status), srb.SRB_HaStat, srb.SRB_TargStat);
    if (text == "CHECK CONDITION") text = SenseKeyText(srb.SenseArea);
    LastError = text;
    SenseCodeText(srb);
}

void TSCSIDevice::SenseCodeText(const SRB_ExecSCSICmd& srb) {
    const TSenseCodes codes = ReadSenseCodes(srb.SenseArea);
    const char* row = FindSenseText(codes.Asc, codes.Ascq);
    // Without a row the pair is written in decimal: ASC 3Ah, ASCQ 01h gives "58,1".
    const std::string text = row ? row : std::to_string(codes.Asc) + "," + std::to_string(codes.Ascq);
    static_assert(sizeof LastSense == sizeof srb.SenseArea);
    // LastSense is copied whatever the format; the code text is appended only when the sense said
    // it carries one.
    std::memcpy(LastSense, srb.SenseArea, sizeof LastSense);
    if (codes.HasCodes) LastError += " (" + text + ")";
}
