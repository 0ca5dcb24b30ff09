#pragma once
// Trees built record by record, and readers of the numbers in image bytes.
#include <string>
#include <vector>

#include "CDR/tnCDBC.h"

namespace iso_test {

// A directory record under parent and its entry in the parent's list.
TDEntry* AddDir(TTarnelBurner& b, TDEntry* parent, const std::string& name, const std::string& longName,
                int32_t attr = 16);
// A file entry of size bytes (no source unless given).
TFEntry* AddFile(TTarnelBurner& b, TDEntry* dir, const std::string& name, const std::string& longName,
                 int32_t size, const std::string& source = "", int32_t attr = 32);
// The entry of a subdirectory in its parent's list.
TFEntry* EntryOf(const TDEntry* d);

// Reads little- and big-endian numbers out of image bytes.
uint32_t LE32(const uint8_t* p);
uint32_t BE32(const uint8_t* p);
uint16_t LE16(const uint8_t* p);
uint16_t BE16(const uint8_t* p);

}  // namespace iso_test
