#pragma once
// The additional-sense texts, keyed by (ASC, ASCQ). The rows are generated
// into tnSenseTable.inc by gen_sense_table.py.
#include <cstdint>
#include <span>

struct TSenseRow {
    uint8_t Asc;
    uint8_t Ascq;
    const char* Text;
};

// Every row, ascending by (ASC, ASCQ).
std::span<const TSenseRow> SenseTable();
// The text of a pair, or nullptr when the table has no row for it.
const char* FindSenseText(uint8_t asc, uint8_t ascq);

// What sense data says, read from fixed format (response code 70h or 71h,
// key and marks in byte 2, ASC and ASCQ in bytes 12 and 13, present when the
// additional length in byte 7 is not 0) or descriptor format (72h or 73h,
// key, ASC and ASCQ in bytes 1 to 3, always present). The valid bit of
// byte 0 is not looked at. Any other response code has no key; its bytes
// 12 and 13 are still taken, as for fixed format.
struct TSenseCodes {
    enum class Format { None, Fixed, Descriptor, Other };
    Format Form = Format::None;  // None: response code 0, no sense data
    bool Deferred = false;       // 71h or 73h: about an earlier command
    uint8_t Key = 0;             // Fixed and Descriptor only
    uint8_t Marks = 0;           // Fixed only: filemark, end-of-medium and
                                 // incorrect-length bits (80h, 40h, 20h)
    uint8_t Asc = 0, Ascq = 0;
    bool HasCodes = false;  // Asc and Ascq were sent
    bool HasKey() const { return Form == Format::Fixed || Form == Format::Descriptor; }
};
// Sense as a request's sense area or LastSense hold it (33 bytes).
TSenseCodes ReadSenseCodes(const uint8_t* sense);
