#pragma once
// Request blocks of the ASPI transport and the loader's state.
// The full transport (loading a layer, the exec request) comes with the
// device layer; the device component needs these blocks as fields now.
#include <cstdint>

#pragma pack(push, 1)
// Host-adapter inquiry (command code 0), 60 bytes.
struct SRB_HAInquiry {
    uint8_t SRB_Cmd;
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    uint8_t HA_Count;
    uint8_t HA_SCSI_ID;
    uint8_t HA_ManagerId[16];
    uint8_t HA_Identifier[16];
    uint8_t HA_Unique[16];
    uint16_t HA_Rsvd1;
};
static_assert(sizeof(SRB_HAInquiry) == 60);

// Abort request (command code 3): the common header, then the request to withdraw.
struct SRB_Abort {
    uint8_t SRB_Cmd;
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    void* SRB_ToAbort;
};
#pragma pack(pop)

// True once a transport has been loaded in this run.
extern bool ASPILoaded;
