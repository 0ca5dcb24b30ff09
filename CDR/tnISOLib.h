#pragma once
// The records of the image tree, the program-wide tables that hold them, and
// the field encoders of the ISO 9660 and Joliet structures.
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/DateTime.h"

struct TFEntry;

// One directory of the image.
struct TDEntry {
    std::string Name;        // ISO (short) name; "CD_ROOT" for the root
    std::string LongName;    // long (Joliet) name, UTF-8; "CD Root Directory" for the root
    int32_t Size = 0;        // bytes of its ISO directory records (whole sectors)
    int32_t JolietSize = 0;  // the same for the Joliet records
    std::string Path;        // lookup key: "\" for the root, else "\A\B" upper-cased
    int32_t Offset = 0;      // sector offset of its ISO records in the ISO directory area
    int32_t JolietOffset = 0;
    uint8_t Level = 0;       // 1 for the root, 0 for every other directory
    int32_t Number = 0;      // path-table number, 1 for the root
    TDEntry* Parent = nullptr;    // the root is its own parent
    TFEntry* Children = nullptr;  // first entry of its list
};

// One entry of a directory's list: a file or a subdirectory.
struct TFEntry {
    std::string Name;        // ISO (short) name, upper case
    std::string LongName;    // long (Joliet) name, UTF-8 (invalid bytes kept as they are)
    std::string SourcePath;  // source of the data; empty for subdirectories and imported entries
    bool Imported = false;   // entry of a previous session
    rt::TDateTime Date = 0;  // recording date and time, local
    int32_t Size = 0;
    int32_t JolietSize = 0;
    int32_t Extent = 0;
    int32_t JolietExtent = 0;
    int32_t Attr = 0;        // 16 marks a subdirectory entry, 2 hidden
    TDEntry* SubDir = nullptr;
    TFEntry* Next = nullptr;
};

constexpr int kMaxFileEntries = 65535;  // files plus subdirectory entries
constexpr int kMaxDirEntries = 8191;    // directories, the root included

// The tree's lookup index (paths, names, list tails), kept beside the tables
// by the burner's tree operations.
struct TTreeIndex;

// The program-wide tables of the tree: one set per program.
struct TImageTables {
    TImageTables();
    ~TImageTables();
    TImageTables(const TImageTables&) = delete;
    TImageTables& operator=(const TImageTables&) = delete;

    // Frees every record with its strings, empties the index and sets both
    // counts to 0 (the burner's ClearAll then makes the root).
    void Clear();

    TFEntry* FileEntries[kMaxFileEntries + 1] = {};
    int FileCount = 0;
    TDEntry* DirEntries[kMaxDirEntries + 1] = {};     // creation order, root at 0
    TDEntry* ISODirOrder[kMaxDirEntries + 1] = {};    // path-table order after the layout
    TDEntry* JolietDirOrder[kMaxDirEntries + 1] = {};
    int DirCount = 0;  // directories, the root included
    std::unique_ptr<TTreeIndex> Index;
};
TImageTables& ImageTables();

// The local time's offset from Greenwich in 15-minute steps, east positive.
extern int16_t GMTOffset;

// Sorts one entry list by EntryKey (byte order); equal keys end in the
// reverse of their earlier order. A list of the tree is sorted in its place,
// its directory's Children, for the tree's index to follow.
void SortEntryList(TFEntry*& Head);
std::string EntryKey(const TFEntry* F);

// Whole 2048-byte sectors of a byte count, 0 for 0 (and for negative counts).
int32_t SectorCount(int64_t Bytes);

// Long names are kept as the file system's bytes. DecodeLongName gives the
// UTF-16 of such a name: UTF-8 where it is valid, each byte of an invalid
// sequence as the character U+00xx of that byte value.
std::u16string DecodeLongName(const std::string& Name);
// The long name of UTF-16 text: UTF-8, an unpaired surrogate as '_'.
std::string EncodeLongName(const std::u16string& Text);
// UTF-16 units of DecodeLongName(Name).
size_t LongNameUnits(const std::string& Name);

// Longest Joliet identifier the tree stores, in UTF-16 units.
constexpr size_t kMaxJolietName = 64;
// Name cut to at most MaxUnits UTF-16 units at a character boundary, with
// Tail put before the extension; a short extension (up to 16 units, the dot
// included) is kept whole. Name itself when it fits and Tail is empty.
std::string FitLongName(const std::string& Name, const std::string& Tail = "",
                        size_t MaxUnits = kMaxJolietName);

// ---- ISO 9660 and Joliet structures ----

constexpr int32_t kSectorSize = 2048;

// Writes exactly Len bytes at Dest: the first Len bytes of S, blanks after it.
void PutISOStr(const std::string& S, uint8_t* Dest, int Len);
// Writes exactly Len bytes at Dest: the UTF-16BE units of the decoded S
// (never cut inside a surrogate pair), then 00 20 blanks; for an odd Len the
// last byte is 0.
void PutJolietStr(const std::string& S, uint8_t* Dest, int Len);
// Decimal text of Value with at least Digits digits, then one blank.
std::string ZeroPad(int Value, int Digits);

// Parts of a date-time value (local time).
uint16_t DateYear(rt::TDateTime D);
uint16_t DateMonth(rt::TDateTime D);
uint16_t DateDay(rt::TDateTime D);
uint16_t TimeHour(rt::TDateTime D);
uint16_t TimeMinute(rt::TDateTime D);
uint16_t TimeSecond(rt::TDateTime D);
// The 7-byte recording date of a directory record (bytes 18 to 24 of Record)
// from Entry's date and GMTOffset; all zeros for a year outside 1900 to 2155.
void PutRecordDate(const TFEntry* Entry, uint8_t* Record);
// The 17-byte date of a volume descriptor: 16 digits and the zone offset;
// a date of 0 is "not specified" (sixteen '0' digits and offset 0).
void PutDescriptorDate(rt::TDateTime D, uint8_t* Dest);

// Bytes of one path-table record of D (8 + identifier + pad); raises
// rt::Exception when the identifier outgrows its length byte.
int32_t PathTableRecordSize(const TDEntry* D, bool Joliet);
// The bytes the directory record writers append for Dir: whole sectors.
// Raise rt::Exception when a record would not fit its one-byte length.
int32_t DirRecordsSize(const TDEntry* Dir);
int32_t JolietDirRecordsSize(const TDEntry* Dir);

// The sorts of the directory order tables: places 1 to n of Table are
// ordered by the key, then every directory at places 0 to n gets its
// place + 1 as Number. Text keys compare byte by byte.
void SortDirsByNumber(TDEntry** Table, int n);
void SortDirsByParentNumber(TDEntry** Table, int n);
void SortDirsByLevelName(TDEntry** Table, int n, bool Joliet);
void SortDirsByParentName(TDEntry** Table, int n, bool Joliet);
