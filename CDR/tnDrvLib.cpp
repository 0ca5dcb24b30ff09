#include "CDR/tnDrvLib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/Threads.h"
#include "win32/Beep.h"

DiscType CurrentDiscType = 0;

namespace {

// How long a withdrawn request may take to end before the call returns
// without it.
constexpr uint32_t kAbortGraceMs = 2000;

// Polling and query commands: their failures are decoded but not logged.
bool IsLogExempt(uint8_t op) {
    switch (op) {
    case 0x00: case 0x01: case 0x12: case 0x23: case 0x43:
    case 0x46: case 0x51: case 0x52: case 0x5C: return true;
    default: return false;
    }
}

std::string Hex(unsigned value, int minDigits = 2) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", minDigits, value);
    return buf;
}

// The debug-log line of a failed request.
std::string FailedCommandLine(const SRB_ExecSCSICmd& srb, const std::string& lastError) {
    std::string line = "<<< " + CommandNames()[srb.CDBByte[0]] + " (" + Hex(srb.CDBByte[0]) + ") {" +
                       Hex(srb.SRB_Flags) + "|" + Hex(srb.SRB_CDBLen) + "} - " +
                       std::to_string(srb.SRB_HaId) + ":" + Hex(srb.SRB_Target, 1) + ":" +
                       std::to_string(srb.SRB_Lun) + " <" + Hex(LoadSRBStatus(srb.SRB_Status)) +
                       "> [" + Hex(srb.SRB_BufLen, 4) + "] ";
    for (int i = 1; i < 16; ++i) line += Hex(srb.CDBByte[i]) + " ";
    line += " ";
    if (srb.SRB_BufLen != 0) {
        line += "| ";
        const uint32_t shown = std::min<uint32_t>(srb.SRB_BufLen, 65);
        // A request may carry a length without a buffer: no bytes to show.
        if (srb.SRB_BufPointer)
            for (uint32_t i = 0; i < shown; ++i) line += Hex(srb.SRB_BufPointer[i]) + " ";
    }
    return line + " " + lastError;
}

// A request as a loaded layer holds it: the block, its completion event and
// its data live here, not in the caller's storage, so that a layer that ends
// a request late writes into memory that is still owned. The caller's block
// and buffer are written only from here, once the layer has ended it.
struct InFlight {
    SRB_ExecSCSICmd srb;
    std::unique_ptr<uint8_t[]> data;
    w32::HANDLE event;
    // The caller's length and flags: a layer may rewrite its block's, but
    // only what the caller's buffer holds goes back into it.
    const uint32_t length;
    const uint8_t flags;

    InFlight(const SRB_ExecSCSICmd& caller, w32::HANDLE ev)
        : srb(caller), event(ev), length(caller.SRB_BufLen), flags(caller.SRB_Flags) {
        // The caller's bytes go in whatever the direction: data-out is sent
        // from them, and data-in leaves them where the drive sent nothing.
        if (caller.SRB_BufPointer && caller.SRB_BufLen) {
            data = std::make_unique_for_overwrite<uint8_t[]>(caller.SRB_BufLen);
            std::memcpy(data.get(), caller.SRB_BufPointer, caller.SRB_BufLen);
            srb.SRB_BufPointer = data.get();
        }
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight() {
        if (event) w32::CloseHandle(event);
    }

    // Whether the layer is done with the request, waiting up to ms for it:
    // it signalled the event, or, without one, stored a final status.
    bool Ended(uint32_t ms) const {
        if (event) return w32::WaitForSingleObject(event, ms) == w32::WAIT_OBJECT_0;
        return LoadSRBStatus(srb.SRB_Status) != SS_PENDING;
    }
    // The block as the layer left it, over the caller's (which keeps its
    // buffer), and the bytes the drive sent.
    void CopyBack(SRB_ExecSCSICmd& caller) const {
        (void)LoadSRBStatus(srb.SRB_Status);  // pairs with the layer's last store
        uint8_t* const buffer = caller.SRB_BufPointer;
        caller = srb;
        caller.SRB_BufPointer = buffer;
        caller.SRB_BufLen = length;
        caller.SRB_Flags = flags;
        if (data && !(flags & SRB_DIR_OUT)) std::memcpy(buffer, data.get(), length);
    }
};

// Requests withdrawn from a layer that has not ended them yet: never
// reused, freed once the layer ends them (looked at before each request) or
// when the transport goes. Never destroyed itself, so that the transport's
// unloader can still empty it at program end.
struct Withdrawn {
    std::mutex m;
    std::vector<std::unique_ptr<InFlight>> requests;
};
Withdrawn& WithdrawnRequests() {
    static auto* withdrawn = new Withdrawn;
    return *withdrawn;
}

void KeepWithdrawn(std::unique_ptr<InFlight> request) {
    Withdrawn& w = WithdrawnRequests();
    std::lock_guard<std::mutex> lock(w.m);
    w.requests.push_back(std::move(request));
}

void FreeEndedRequests() {
    Withdrawn& w = WithdrawnRequests();
    std::lock_guard<std::mutex> lock(w.m);
    std::erase_if(w.requests, [](const auto& r) { return r->Ended(0); });
}

}  // namespace

void FreeWithdrawnRequests() {
    Withdrawn& w = WithdrawnRequests();
    std::lock_guard<std::mutex> lock(w.m);
    w.requests.clear();
}

const std::array<std::string, 256>& CommandNames() {
    static const std::array<std::string, 256> names = [] {
        std::array<std::string, 256> n;
        for (unsigned i = 0; i < n.size(); ++i) n[i] = Hex(i);
        static constexpr std::pair<uint8_t, const char*> kNamed[] = {
            {0x00, "TEST UNIT READY"}, {0x01, "REWIND UNIT"}, {0x03, "REQUEST SENSE"},
            {0x04, "FORMAT UNIT"}, {0x12, "INQUIRY"}, {0x1B, "START STOP UNIT"},
            {0x1E, "PREVENT/ALLOW REMOVAL"}, {0x23, "READ FORMAT CAPACITIES"},
            {0x25, "READ CAPACITY"}, {0x28, "READ (10)"}, {0x2A, "WRITE (10)"},
            {0x2B, "SEEK (10)"}, {0x2E, "WRITE AND VERIFY (10)"}, {0x2F, "VERIFY (10)"},
            {0x35, "SYNCHRONIZE CACHE"}, {0x42, "READ SUB-CHANNEL"}, {0x43, "READ TOC/PMA/ATIP"},
            {0x45, "PLAY AUDIO (10)"}, {0x46, "GET CONFIGURATION"}, {0x47, "PLAY AUDIO MSF"},
            {0x4A, "GET EVENT/STATUS NOTIF"}, {0x4B, "PAUSE/RESUME"}, {0x4E, "STOP PLAY/SCAN"},
            {0x51, "READ DISC INFORMATION"}, {0x52, "READ TRACK INFORMATION"},
            {0x53, "RESERVE TRACK"}, {0x54, "SEND OPC INFORMATION"}, {0x55, "MODE SELECT (10)"},
            {0x58, "REPAIR TRACK"}, {0x5A, "MODE SENSE (10)"}, {0x5B, "CLOSE TRACK/SESSION"},
            {0x5C, "READ BUFFER CAPACITY"}, {0x5D, "SEND CUE SHEET"}, {0xA1, "BLANK"},
            {0xA2, "SEND EVENT"}, {0xA3, "SEND KEY"}, {0xA4, "REPORT KEY"},
            {0xA5, "PLAY AUDIO (12)"}, {0xA6, "LOAD/UNLOAD CD/DVD"}, {0xA7, "SET READ AHEAD"},
            {0xA8, "READ (12)"}, {0xAA, "WRITE (12)"}, {0xAC, "GET PERFORMANCE"},
            {0xAD, "READ DVD STRUCTURE"}, {0xB6, "SET STREAMING"}, {0xB9, "READ CD MSF"},
            {0xBA, "SCAN"}, {0xBB, "SET CD SPEED"}, {0xBD, "MECHANISM STATUS"},
            {0xBE, "READ CD"}, {0xBF, "SEND DVD STRUCTURE"},
        };
        for (const auto& [op, name] : kNamed) {
            n[op] = name;
            n[op].resize(22, ' ');
        }
        return n;
    }();
    return names;
}

TSCSIDevice::TSCSIDevice(rt::TComponent* owner) : rt::TComponent(owner) {
    Erasing = false;
    HaId = 254;
    Target = 254;
    Lun = 254;
    DoDebug = true;
    if (ASPIInitialized()) {
        HAInquiry(0);
        ScanBus();
    }
}

TSCSIDevice::~TSCSIDevice() { StopErase(); }

bool TSCSIDevice::GetASPIInitialized() const { return ASPILoaded; }

void TSCSIDevice::DebugLog(const std::string& S) {
    // The memo is looked up on the main thread, inside the hand-off, so a memo
    // destroyed meanwhile is never touched.
    rt::Synchronize([&] {
        if (rt::TMemo* memo = DebugWindow.get()) memo->AddLine(S);
    });
}

uint8_t TSCSIDevice::ExecuteSRB(SRB_ExecSCSICmd& srb, int32_t timeout) {
    if (!MaySend()) return SS_NOT_SENT;  // another thread owns the device
    LastError.clear();
    TargetBusy = false;
    std::memset(LastSense, 0, sizeof LastSense);
    if (!ASPIInitialized() || HaId == 254) return SS_NOT_SENT;

    w32::HANDLE event = nullptr;
    if (srb.SRB_Flags & SRB_EVENT_NOTIFY) {
        event = w32::CreateEventA(true, false);
        if (!event) return SS_NOT_SENT;  // no descriptor left
    }
    srb.SRB_PostProc = event;
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = HaId;
    srb.SRB_Target = Target;
    srb.SRB_Lun = Lun;
    if (srb.SRB_BufLen & 1) w32::MessageBeep(0);
    srb.CDBByte[1] = static_cast<uint8_t>((srb.CDBByte[1] & 0x1F) | ((Lun & 7) << 5));

    const bool withdrawn = TransportAnswersAtOnce() ? SendAnsweredAtOnce(srb, event)
                                                    : SendToLayer(srb, event, timeout);
    if (withdrawn) {
        // Nothing is decoded or logged: LastError stays empty.
        srb.SRB_HaStat = 0x09;
        StoreSRBStatus(srb.SRB_Status, SS_ERR);
        return SS_COMP;
    }
    const uint8_t status = LoadSRBStatus(srb.SRB_Status);
    if (status != SS_COMP) {
        DecodeError(srb);
        // The memo may only be looked at on the main thread; elsewhere
        // DebugLog drops the line when no memo is set.
        const bool logging = !rt::IsMainThread() || DebugWindow;
        if (logging && !IsLogExempt(srb.CDBByte[0])) DebugLog(FailedCommandLine(srb, LastError));
    }
    return SS_COMP;
}

bool TSCSIDevice::SendAnsweredAtOnce(SRB_ExecSCSICmd& srb, w32::HANDLE event) {
    SendASPI32Command(&srb);
    const bool pending = LoadSRBStatus(srb.SRB_Status) == SS_PENDING;
    if (pending) AbortSRB(srb);
    if (event) w32::CloseHandle(event);
    return pending;
}

bool TSCSIDevice::SendToLayer(SRB_ExecSCSICmd& srb, w32::HANDLE event, int32_t timeout) {
    FreeEndedRequests();
    auto request = std::make_unique<InFlight>(srb, event);
    SRB_ExecSCSICmd& sent = request->srb;
    const uint32_t answer = SendASPI32Command(&sent);
    // A layer that answered pending signals the event when it ends the
    // request, even if the status shows the end first; one that answered
    // with a final status has ended it inside the call.
    bool ended = true;
    if (event && (answer == SS_PENDING || LoadSRBStatus(sent.SRB_Status) == SS_PENDING))
        ended = request->Ended(static_cast<uint32_t>(timeout));
    else if (!event)
        ended = request->Ended(0);
    const bool withdrawn = LoadSRBStatus(sent.SRB_Status) == SS_PENDING;
    if (withdrawn) AbortSRB(sent);
    // A layer may still end the request, or signal an end it has shown.
    if (!ended) ended = request->Ended(kAbortGraceMs);
    // A final status is the layer's last store to the block: what it holds
    // is the answer, whether or not the signal is still to come.
    if (ended || !withdrawn) request->CopyBack(srb);
    if (!ended) KeepWithdrawn(std::move(request));
    return withdrawn;
}

void TSCSIDevice::ReserveDevice() {
    FOwner.store(std::thread::id());
    FReserved.store(true);
}

void TSCSIDevice::ClaimDevice() {
    FOwner.store(std::this_thread::get_id());
    FReserved.store(true);
}

void TSCSIDevice::ReleaseDevice() {
    FReserved.store(false);
    FOwner.store(std::thread::id());
}

bool TSCSIDevice::MaySend() const {
    return !FReserved.load() || FOwner.load() == std::this_thread::get_id();
}

void TSCSIDevice::AbortSRB(SRB_ExecSCSICmd& srb) {
    AbortBlock = {};
    AbortBlock.SRB_Cmd = SC_ABORT_SRB;
    AbortBlock.SRB_HaId = HaId;
    AbortBlock.SRB_ToAbort = &srb;
    SendASPI32Command(&AbortBlock);
}

