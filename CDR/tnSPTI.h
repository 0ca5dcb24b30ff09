#pragma once
// The transport's two entry points over the system's SCSI pass-through,
// for when no ASPI layer can be loaded. The drives are the CD and DVD drive
// letters, each at the adapter, target and logical unit that the system
// reports for it; INQUIRY is answered from the reply read at start, every
// other command goes to the drive on a handle kept open for the run.
#include <cstdint>

#include "win32/Handles.h"

// Builds the drive table once; returns the number of drives found, 0 when
// the table was built before.
uint8_t SPTIInit();
// 0x0100 plus the adapter count; 0xE800 while there is no adapter.
extern "C" uint32_t SPTIGetASPI32SupportInfo();
// Answers one request block (tnASPI.h) before it returns; no completion event is signalled.
extern "C" uint32_t SPTISendASPI32Command(void* srb);
// Opens drive letter 'A' + letter as the transport does: read and write,
// shared, else read-only; INVALID_HANDLE_VALUE when it can't.
w32::HANDLE SPTIOpenDrive(uint8_t letter);
// Closes the drive handles and empties the table (runs at program end too).
void SPTIDone();

// Time-out of every pass-through call, in seconds, whatever the caller waits.
constexpr uint32_t SPTI_TIMEOUT_SECONDS = 120;
