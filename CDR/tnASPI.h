#pragma once
// Request blocks and status codes of the ASPI transport, and the loader's
// globals. Blocks are byte-packed in the ASPI for Win32 field order,
// little-endian. The buffer address, the completion event and the abort's
// target are native pointers: on 32-bit builds the blocks have their
// original sizes (asserted below); on 64-bit each pointer takes 8 bytes, so
// in SRB_ExecSCSICmd the fields from SRB_SenseLen on move by 4 and those
// from SRB_Rsvd2 on by 8 (CDB at 56, sense area at 72, 105 bytes in all),
// and SRB_Abort is 16 bytes. A loadable layer of ours uses these same
// structs with C linkage.
#include <atomic>
#include <cstdint>
#include <string>

#include "win32/Handles.h"

// Command codes.
constexpr uint8_t SC_HA_INQUIRY = 0x00;
constexpr uint8_t SC_GET_DEV_TYPE = 0x01;
constexpr uint8_t SC_EXEC_SCSI_CMD = 0x02;
constexpr uint8_t SC_ABORT_SRB = 0x03;

// Flags of an execute request.
constexpr uint8_t SRB_DIR_IN = 0x08;
constexpr uint8_t SRB_DIR_OUT = 0x10;
constexpr uint8_t SRB_EVENT_NOTIFY = 0x40;

// Status codes (the status byte, and bits 8-15 of the support information).
constexpr uint8_t SS_PENDING = 0x00;
constexpr uint8_t SS_COMP = 0x01;
constexpr uint8_t SS_ABORTED = 0x02;
constexpr uint8_t SS_ABORT_FAIL = 0x03;
constexpr uint8_t SS_ERR = 0x04;
constexpr uint8_t SS_INVALID_CMD = 0x80;
constexpr uint8_t SS_INVALID_HA = 0x81;
constexpr uint8_t SS_NO_DEVICE = 0x82;
constexpr uint8_t SS_INVALID_SRB = 0xE0;
constexpr uint8_t SS_BUFFER_ALIGN = 0xE1;
constexpr uint8_t SS_NOT_SENT = 0xE2;  // the device layer's own: nothing was sent
constexpr uint8_t SS_ASPI_IS_BUSY = 0xE5;
constexpr uint8_t SS_BUFFER_TOO_BIG = 0xE6;
constexpr uint8_t SS_NO_ADAPTERS = 0xE8;

constexpr int SENSE_LEN = 32;

#pragma pack(push, 1)
// Execute request (command code 2).
struct SRB_ExecSCSICmd {
    uint8_t SRB_Cmd;
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    uint8_t SRB_Target;
    uint8_t SRB_Lun;
    uint16_t SRB_Rsvd1;
    uint32_t SRB_BufLen;
    uint8_t* SRB_BufPointer;
    uint8_t SRB_SenseLen;
    uint8_t SRB_CDBLen;
    uint8_t SRB_HaStat;
    uint8_t SRB_TargStat;
    w32::HANDLE SRB_PostProc;  // completion event, signalled when the request ends
    uint8_t SRB_Rsvd2[20];
    uint8_t CDBByte[16];
    uint8_t SenseArea[SENSE_LEN + 1];
};

// Host-adapter inquiry (command code 0).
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

// Device-type request (command code 1).
struct SRB_GDEVBlock {
    uint8_t SRB_Cmd;
    uint8_t SRB_Status;
    uint8_t SRB_HaId;
    uint8_t SRB_Flags;
    uint32_t SRB_Hdr_Rsvd;
    uint8_t SRB_Target;
    uint8_t SRB_Lun;
    uint8_t SRB_DeviceType;
    uint8_t SRB_Rsvd1;
};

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

static_assert(sizeof(SRB_HAInquiry) == 60);
static_assert(sizeof(SRB_GDEVBlock) == 12);
static_assert(sizeof(void*) != 4 || sizeof(SRB_ExecSCSICmd) == 97);
static_assert(sizeof(void*) != 4 || sizeof(SRB_Abort) == 12);
static_assert(sizeof(void*) != 8 || sizeof(SRB_ExecSCSICmd) == 105);

// The status byte of a request block is written by the transport's thread and
// read by the thread that waits for the request. The transport writes every
// other field it fills before it stores the status; whoever loads a final
// status may then read those fields.
inline uint8_t LoadSRBStatus(const uint8_t& status) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(status)).load(std::memory_order_acquire);
}
inline void StoreSRBStatus(uint8_t& status, uint8_t value) {
    std::atomic_ref<uint8_t>(status).store(value, std::memory_order_release);
}

// The two entry points of a transport.
extern "C" {
using GetASPI32SupportInfoFn = uint32_t (*)();
using SendASPI32CommandFn = uint32_t (*)(void* srb);
}

// The loader's globals, one set per program.
extern bool ASPILoaded;             // a transport is loaded
extern std::string ASPILayerName;   // "WNASPI32.DLL", "ASAPI.DLL" or "ASPI32  "
extern GetASPI32SupportInfoFn GetASPI32SupportInfo;
extern SendASPI32CommandFn SendASPI32Command;

// Chooses and loads the transport; returns ASPILoaded. A layer beside the
// program wins over one found by the system's search, "WNASPI32.DLL" over
// "SASAPI.DLL", either over the pass-through. Once a transport is loaded a
// later call keeps it. A layer without one of its two entry points raises
// rt::EAssertionFailed and loads nothing.
bool LoadASPI();
// Drops the transport: clears the globals, closes the pass-through's drives,
// frees the layer and then the requests it was still holding (see
// FreeWithdrawnRequests). Runs at program end.
void UnloadASPI();
// Whether the loaded transport ends every request inside its send call and
// never touches the block afterwards: the pass-through.
bool TransportAnswersAtOnce();
// Frees the requests that a layer was withdrawn from but never ended, kept
// so that a late write lands in owned memory (defined with ExecuteSRB).
void FreeWithdrawnRequests();
