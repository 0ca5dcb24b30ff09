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
