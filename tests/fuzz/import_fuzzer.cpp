// libFuzzer entry: one session import per input (see ImportFuzz.h). An
// outcome the import may not have (another exception, a text not its own,
// a tree that does not lay out) ends the run as a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/ImportFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string fault = import_fuzz::Fault(import_fuzz::RunInput(Data, Size));
    if (!fault.empty()) {
        std::fprintf(stderr, "import fault: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
