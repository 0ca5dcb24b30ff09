// A loadable layer for the loader's tests. It tells which build it is
// through its support value (LAYER_SUPPORT) and answers every request block
// with LAYER_STATUS. LAYER_ASAPI gives it the alternative layer's entry
// names; LAYER_NO_SEND leaves the send entry point out.
#include <cstdint>

#ifdef LAYER_ASAPI
#define LAYER_INFO GetASAPI32SupportInfo
#define LAYER_SEND SendASAPI32Command
#else
#define LAYER_INFO GetASPI32SupportInfo
#define LAYER_SEND SendASPI32Command
#endif

extern "C" {

__attribute__((visibility("default"))) uint32_t LAYER_INFO() { return LAYER_SUPPORT; }

#ifndef LAYER_NO_SEND
__attribute__((visibility("default"))) uint32_t LAYER_SEND(void* srb) {
    if (!srb) return 0xE0;
    static_cast<uint8_t*>(srb)[1] = LAYER_STATUS;
    return LAYER_STATUS;
}
#endif
}
