/*
 * Serves ASPI requests against the simulated bus. Send reads the command code in an SRB's first
 * byte and hands the SRB to the matching handler, which fills in the SRB's status and returns it.
 * Execute turns an SRB into a Request for the Drive found on the bus, then copies the status and
 * sense back. HoldNext makes the next n Execute calls park their SRBs as pending instead of
 * running them, and Abort completes a parked one as aborted; mutex_ guards hold_ and held_.
 */
#include "support/sim/AspiAdapter.h"

#include <algorithm>
#include <cstring>

#include "CDR/tnASPI.h"

namespace sim {
namespace {

void PutText(uint8_t (&field)[16], const char* text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text, std::min(std::strlen(text), sizeof field));
}

}  // namespace

uint32_t AspiAdapter::SupportInfo() const {
    // The count is clamped to one byte; for example, 2 adapters give SS_COMP in bits 8 to 15 and 2
    // in the low byte.
    const int n = std::clamp(bus_.AdapterCount(), 0, 255);
    return n ? uint32_t(SS_COMP) << 8 | uint32_t(n) : uint32_t(SS_NO_ADAPTERS) << 8;
}

uint32_t AspiAdapter::Send(void* srb) {
    if (!srb) return SS_INVALID_SRB;
    switch (static_cast<uint8_t*>(srb)[0]) {
        case SC_HA_INQUIRY: return Inquiry(srb);
        case SC_GET_DEV_TYPE: return DeviceType(srb);
        case SC_EXEC_SCSI_CMD: return Execute(srb);
        case SC_ABORT_SRB: return Abort(srb);
    }
    static_cast<uint8_t*>(srb)[1] = SS_INVALID_CMD;
    return SS_INVALID_CMD;
}

uint32_t AspiAdapter::Inquiry(void* srb) {
    auto* b = static_cast<SRB_HAInquiry*>(srb);
    const int count = std::clamp(bus_.AdapterCount(), 0, 255);
    // HA_Count is filled even when the requested adapter is out of range, so a caller learns the
    // count from any adapter id.
    b->HA_Count = uint8_t(count);
    if (b->SRB_HaId >= count) return b->SRB_Status = SS_INVALID_HA;
    b->HA_SCSI_ID = 7;
    PutText(b->HA_ManagerId, "VTSIM ASPI32");
    const std::string name = "SIM ADAPTER " + std::to_string(b->SRB_HaId);
    PutText(b->HA_Identifier, name.c_str());
    std::memset(b->HA_Unique, 0, sizeof b->HA_Unique);
    b->HA_Unique[3] = 16;                    // targets
    const uint32_t maxTransfer = 0x10000;    // bytes, little-endian
    std::memcpy(b->HA_Unique + 4, &maxTransfer, 4);
    return b->SRB_Status = SS_COMP;
}

uint32_t AspiAdapter::DeviceType(void* srb) {
    auto* b = static_cast<SRB_GDEVBlock*>(srb);
    if (b->SRB_HaId >= bus_.AdapterCount()) return b->SRB_Status = SS_INVALID_HA;
    Drive* drive = bus_.Find(b->SRB_HaId, b->SRB_Target, b->SRB_Lun);
    if (!drive) return b->SRB_Status = SS_NO_DEVICE;
    // A manager learns the type from an INQUIRY, as here.
    uint8_t reply[36] = {};
    Request r;
    r.cdb[0] = 0x12;
    r.cdb[4] = sizeof reply;
    r.cdbLen = 6;
    r.dir = Dir::In;
    r.data = reply;
    r.length = sizeof reply;
    const Result res = drive->Execute(r);
    // A failed or empty reply counts as no device rather than as an error.
    if (res.status != 0 || res.transferred == 0) return b->SRB_Status = SS_NO_DEVICE;
    // The low five bits of the first INQUIRY byte are the peripheral device type.
    b->SRB_DeviceType = reply[0] & 0x1F;
    return b->SRB_Status = SS_COMP;
}

uint32_t AspiAdapter::Execute(void* srb) {
    auto* b = static_cast<SRB_ExecSCSICmd*>(srb);
    b->SRB_Status = SS_PENDING;
    if (b->SRB_HaId >= bus_.AdapterCount()) return b->SRB_Status = SS_INVALID_HA;
    const uint8_t dirBits = b->SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT);
    // Both direction bits set, an empty or too-long CDB, or a buffer length without a buffer are
    // all rejected before any drive is looked up.
    if (dirBits == (SRB_DIR_IN | SRB_DIR_OUT) || b->SRB_CDBLen == 0 || b->SRB_CDBLen > sizeof b->CDBByte ||
        (b->SRB_BufLen && !b->SRB_BufPointer))
        return b->SRB_Status = SS_INVALID_SRB;
    Drive* drive = bus_.Find(b->SRB_HaId, b->SRB_Target, b->SRB_Lun);
    if (!drive) return b->SRB_Status = SS_NO_DEVICE;
    b->SRB_HaStat = 0;
    b->SRB_TargStat = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A held SRB stays SS_PENDING, and its post routine is not signalled until Abort takes it
        // out of held_.
        if (hold_ > 0) {
            --hold_;
            held_.push_back(srb);
            return SS_PENDING;
        }
    }

    Request r;
    std::memcpy(r.cdb, b->CDBByte, b->SRB_CDBLen);
    r.cdbLen = b->SRB_CDBLen;
    r.dir = dirBits == SRB_DIR_IN ? Dir::In : dirBits == SRB_DIR_OUT ? Dir::Out : Dir::None;
    r.data = b->SRB_BufLen ? b->SRB_BufPointer : nullptr;
    r.length = b->SRB_BufLen;
    const Result res = drive->Execute(r);

    b->SRB_TargStat = res.status;
    std::memset(b->SenseArea, 0, sizeof b->SenseArea);
    const size_t senseLen = std::min({size_t(b->SRB_SenseLen), sizeof b->SenseArea, res.sense.size()});
    // Sense is copied only for status 0x02, trimmed to the smallest of the requested length, the
    // area and the drive's sense; for example, 18 bytes requested with 32 available copies 18.
    if (res.status == 0x02 && senseLen) std::memcpy(b->SenseArea, res.sense.data(), senseLen);
    b->SRB_Status = res.status == 0 ? SS_COMP : SS_ERR;
    // The status is kept in a local so the return does not read the SRB after the post routine has
    // been signalled.
    const uint8_t status = b->SRB_Status;
    if ((b->SRB_Flags & SRB_EVENT_NOTIFY) && b->SRB_PostProc && signal_) signal_(b->SRB_PostProc);
    return status;
}

uint32_t AspiAdapter::Abort(void* srb) {
    auto* b = static_cast<SRB_Abort*>(srb);
    if (b->SRB_HaId >= bus_.AdapterCount()) return b->SRB_Status = SS_INVALID_HA;
    void* target = b->SRB_ToAbort;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = std::find(held_.begin(), held_.end(), target);
        // Only an SRB that is still held can be aborted; one that already ran, or one never seen,
        // gives SS_ABORT_FAIL.
        if (it == held_.end()) return b->SRB_Status = SS_ABORT_FAIL;
        held_.erase(it);
    }
    auto* x = static_cast<SRB_ExecSCSICmd*>(target);
    x->SRB_Status = SS_ABORTED;
    if ((x->SRB_Flags & SRB_EVENT_NOTIFY) && x->SRB_PostProc && signal_) signal_(x->SRB_PostProc);
    return b->SRB_Status = SS_COMP;
}

void AspiAdapter::HoldNext(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = std::max(n, 0);
}

size_t AspiAdapter::Held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
}

}  // namespace sim
