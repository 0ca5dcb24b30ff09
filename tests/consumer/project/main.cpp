// Lays out an empty tree with a session to import set: the burner's headers
// compile and its library links.
#include <cstdio>

#include "CDR/tnCDBC.h"

int main() {
    TTarnelBurner burner(nullptr);
    burner.FImportSession = 255;
    burner.ClearAll();
    std::printf("%d entries\n", burner.FileCount());
    return burner.FileCount() == 0 ? 0 : 1;
}
