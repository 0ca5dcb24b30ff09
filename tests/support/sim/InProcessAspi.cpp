/*
 * Installs an AspiAdapter over a bus as the process's ASPI transport. The constructor saves the
 * transport globals, claims the single current slot, and points the entry points at two C
 * functions that forward to whichever adapter holds that slot. The destructor restores the saved
 * globals, then frees the slot.
 */
#include "support/sim/InProcessAspi.h"

#include <atomic>
#include <stdexcept>

namespace {

std::atomic<sim::AspiAdapter*> current{nullptr};

void Signal(w32::HANDLE event) { w32::SetEvent(event); }

}  // namespace

extern "C" uint32_t SimGetASPI32SupportInfo() {
    sim::AspiAdapter* a = current.load();
    return a ? a->SupportInfo() : uint32_t(SS_NO_ADAPTERS) << 8;
}

extern "C" uint32_t SimSendASPI32Command(void* srb) {
    sim::AspiAdapter* a = current.load();
    return a ? a->Send(srb) : SS_INVALID_SRB;
}

namespace sim {

InProcessAspi::InProcessAspi(Bus& bus, std::string layerName)
    : adapter_(bus, Signal),
      loaded_(ASPILoaded),
      name_(ASPILayerName),
      info_(GetASPI32SupportInfo),
      send_(SendASPI32Command) {
    AspiAdapter* none = nullptr;
    // The slot is claimed only if it is empty, so a second live instance throws before any global
    // changes.
    if (!current.compare_exchange_strong(none, &adapter_))
        throw std::logic_error("a simulated ASPI transport is installed already");
    GetASPI32SupportInfo = SimGetASPI32SupportInfo;
    SendASPI32Command = SimSendASPI32Command;
    ASPILayerName = std::move(layerName);
    ASPILoaded = true;
}

InProcessAspi::~InProcessAspi() {
    ASPILoaded = loaded_;
    ASPILayerName = name_;
    GetASPI32SupportInfo = info_;
    SendASPI32Command = send_;
    current.store(nullptr);
}

}  // namespace sim
