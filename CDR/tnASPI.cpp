#include "CDR/tnASPI.h"

bool ASPILoaded = false;
std::string ASPILayerName;
GetASPI32SupportInfoFn GetASPI32SupportInfo = nullptr;
SendASPI32CommandFn SendASPI32Command = nullptr;

// No transport can be loaded yet.
bool LoadASPI() {
    ASPILoaded = false;
    return ASPILoaded;
}
