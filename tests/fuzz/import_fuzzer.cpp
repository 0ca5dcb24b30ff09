// libFuzzer entry: one session import per input (see ImportFuzz.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/ImportFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    import_fuzz::ImportInput(Data, Size);
    return 0;
}
