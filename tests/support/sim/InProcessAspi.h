#pragma once
// The simulated bus as the program's ASPI transport, in this process: while
// an InProcessAspi lives, the transport globals of CDR/tnASPI.h point at C
// entry points over its bus, ASPILoaded is true and ASPILayerName names the
// layer; the destructor puts back what was there. One at a time.
#include <string>

#include "CDR/tnASPI.h"
#include "support/sim/AspiAdapter.h"

extern "C" {
uint32_t SimGetASPI32SupportInfo();
uint32_t SimSendASPI32Command(void* srb);
}

namespace sim {

class InProcessAspi {
public:
    explicit InProcessAspi(Bus& bus, std::string layerName = "WNASPI32.DLL");
    ~InProcessAspi();
    InProcessAspi(const InProcessAspi&) = delete;
    InProcessAspi& operator=(const InProcessAspi&) = delete;

    AspiAdapter& Adapter() { return adapter_; }

private:
    AspiAdapter adapter_;
    bool loaded_;
    std::string name_;
    GetASPI32SupportInfoFn info_;
    SendASPI32CommandFn send_;
};

}  // namespace sim
