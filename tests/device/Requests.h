#pragma once
// Execute requests as the tests hand them to a transport.
#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "CDR/tnASPI.h"

namespace fake {

// An execute request for the drive at ha:target:lun, with the CDB (at most 16
// bytes are taken), the flags and the data buffer.
inline SRB_ExecSCSICmd ExecRequest(uint8_t ha, uint8_t target, uint8_t lun, std::initializer_list<uint8_t> cdb,
                                   uint8_t flags, uint8_t* buffer = nullptr, uint32_t length = 0) {
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = ha;
    srb.SRB_Target = target;
    srb.SRB_Lun = lun;
    srb.SRB_Flags = flags;
    srb.SRB_BufLen = length;
    srb.SRB_BufPointer = buffer;
    srb.SRB_SenseLen = SENSE_LEN;
    const size_t n = std::min<size_t>(cdb.size(), sizeof srb.CDBByte);
    srb.SRB_CDBLen = static_cast<uint8_t>(n);
    std::copy_n(cdb.begin(), n, srb.CDBByte);
    return srb;
}

}  // namespace fake
