#pragma once
// The ASPI side of a simulated bus: takes the request blocks of the ASPI
// transport (host-adapter inquiry, device type, execute, abort) and answers
// them from the drives of a sim::Bus, as an ASPI layer does: status, host
// adapter status, target status and sense area, and the completion event
// signalled at the end when the request asks for it. Every request is
// answered before Send returns, unless it is held (see HoldNext).
//
// This header does not include CDR/tnASPI.h, so that a loadable layer can
// define the transport's two entry points under their own names.
#include <cstdint>
#include <mutex>
#include <vector>

#include "support/sim/SimDrive.h"
#include "win32/Handles.h"

namespace sim {

class AspiAdapter {
public:
    using Signal = void (*)(w32::HANDLE event);

    AspiAdapter(Bus& bus, Signal signal) : bus_(bus), signal_(signal) {}

    // Bits 8-15 the status (01h ready, E8h no adapters), bits 0-7 the adapters.
    uint32_t SupportInfo() const;
    // One request block; returns its status and leaves it in the block.
    uint32_t Send(void* srb);

    // The next n execute requests get no answer (status stays 00h, pending)
    // until an abort request withdraws them; they never reach the drive.
    void HoldNext(int n);
    size_t Held() const;

private:
    uint32_t Inquiry(void* srb);
    uint32_t DeviceType(void* srb);
    uint32_t Execute(void* srb);
    uint32_t Abort(void* srb);

    Bus& bus_;
    Signal signal_;
    mutable std::mutex mutex_;
    int hold_ = 0;
    std::vector<void*> held_;
};

}  // namespace sim
