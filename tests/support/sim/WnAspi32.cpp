// A loadable ASPI layer over a simulated bus: built as WNASPI32.DLL, it lets
// the programs list and drive simulated drives. The bus comes from the file
// named by VT_SIM_ASPI_CONFIG, or from the statements in VT_SIM_ASPI_BUS
// (separated by ';'), in the form of sim::BusFromConfig; without either, one
// adapter with a DVD writer holding a blank CD-RW at target 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "support/sim/AspiAdapter.h"
#include "support/sim/SimBus.h"

namespace {

// The host's event is signalled through the object itself (a virtual call),
// so the layer needs no symbol of the host's.
void Signal(w32::HANDLE event) {
    if (event) event->Signal();
}

std::string ConfigText() {
    if (const char* path = std::getenv("VT_SIM_ASPI_CONFIG"); path && *path) {
        std::ifstream in(path);
        if (!in) throw std::runtime_error(std::string("cannot read ") + path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    if (const char* inline_ = std::getenv("VT_SIM_ASPI_BUS"); inline_ && *inline_) {
        std::string text = inline_;
        for (char& ch : text)
            if (ch == ';') ch = '\n';
        return text;
    }
    return "drive 0:1 dvd-writer cdrw\n";
}

struct Layer {
    std::unique_ptr<sim::SimBus> bus;
    std::unique_ptr<sim::AspiAdapter> adapter;

    Layer() {
        try {
            bus = sim::BusFromConfig(ConfigText());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "WNASPI32.DLL (simulated): %s; serving no adapters\n", e.what());
            bus = std::make_unique<sim::SimBus>(0);
        }
        adapter = std::make_unique<sim::AspiAdapter>(*bus, Signal);
    }
};

Layer& TheLayer() {
    static Layer layer;
    return layer;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t GetASPI32SupportInfo() {
    return TheLayer().adapter->SupportInfo();
}

extern "C" __attribute__((visibility("default"))) uint32_t SendASPI32Command(void* srb) {
    return TheLayer().adapter->Send(srb);
}
