// Field encoders and the writers of the volume descriptors, path tables and
// directory records. Every writer appends whole structures to FHeader.
#include <cstring>
#include <string>

#include "CDR/tnCDBC.h"
#include "CDR/tnISOLib.h"
#include "runtime/Exceptions.h"

namespace {

// Both-byte-order and single-order numbers, byte by byte.
void Put16LE(uint8_t* p, uint16_t v) {
    // Bytes are taken from the low end of the value upward, so 0x1234 is stored as 34 12.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put16BE(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void Put32LE(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put32BE(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}
// A both-order field holds the little-endian copy first and then the big-endian one. A 16-bit
// field takes 4 bytes and a 32-bit one takes 8, so 1 becomes 01 00 00 01.
void Put16Both(uint8_t* p, uint16_t v) {
    Put16LE(p, v);
    Put16BE(p + 2, v);
}
void Put32Both(uint8_t* p, uint32_t v) {
    Put32LE(p, v);
    Put32BE(p + 4, v);
}

void Append(rt::TMemoryStream& s, const void* data, size_t n) {
    // Moving to the end before each write means every writer appends, whatever position an earlier
    // write or read left.
    s.SetPosition(s.Size());
    s.Write(data, n);
}

void AppendZeros(rt::TMemoryStream& s, size_t n) {
    // One sector of zeros is written in pieces of at most its size, so any n is served without a
    // larger buffer.
    static const uint8_t zeros[kSectorSize] = {};
    while (n > 0) {
        size_t k = n < sizeof zeros ? n : sizeof zeros;
        Append(s, zeros, k);
        n -= k;
    }
}

// The attribute value 16 marks a directory. It decides the ";1" suffix, the directory flag and the
// SubDir lookup.
bool IsDirectoryEntry(const TFEntry* E) { return (E->Attr & 16) != 0; }

// "." and ".." are always written first; an entry of that name would repeat them.
bool RepeatsSelfOrParent(const TFEntry* E, bool joliet) {
    const std::string& name = joliet ? E->LongName : E->Name;
    return IsDirectoryEntry(E) && (name == "." || name == "..");
}

// The identifier of one directory record: its bytes (without the pad).
struct Identifier {
    uint8_t bytes[256];
    int length = 0;
};

void MakeIdentifier(const TFEntry* E, bool joliet, Identifier& id) {
    // Files get the version suffix ";1" and directories get none. In Joliet the suffix is decoded
    // together with the name.
    std::string text = (joliet ? E->LongName : E->Name) + (IsDirectoryEntry(E) ? "" : ";1");
    size_t length = 0;
    if (joliet) {
        // Joliet identifiers are UTF-16 big-endian at two bytes a unit, so a name of 110 units
        // takes 220 bytes.
        std::u16string units = DecodeLongName(text);
        length = units.size() * 2;
        if (length < sizeof id.bytes)
            for (size_t k = 0; k < units.size(); ++k) Put16BE(id.bytes + 2 * k, units[k]);
    } else {
        length = text.size();
        // The copy is skipped at 256 bytes or more; such lengths always fail the record check
        // below, so id.bytes is never overrun.
        if (length < sizeof id.bytes) std::memcpy(id.bytes, text.data(), length);
    }
    // The pad byte keeps the record length even: "A.TXT;1" (7 bytes) gives 40 and "DOCS" (4 bytes)
    // gives 33 + 4 + 1 = 38. The one-byte length field caps records at 255, so identifiers longer
    // than 221 bytes throw.
    int record = 33 + static_cast<int>(length) + (length % 2 == 0 ? 1 : 0);
    if (record > 255)
        throw rt::Exception("The name \"" + (joliet ? E->LongName : E->Name) +
                            "\" is too long for the image: its directory record would take " +
                            std::to_string(record) + " bytes, at most 255 fit");
    id.length = static_cast<int>(length);
}

// Fills a 34-byte "." or ".." record, or the root record of a descriptor.
void SelfRecord(uint8_t* r, uint32_t extent, uint32_t size, uint8_t id) {
    // Byte 0 is the length (33 plus one odd identifier byte, so no pad). Extent and size are in
    // both orders at 2 and 10, flag 2 marks a directory, 28 is the volume sequence number and 32
    // the identifier length. The date bytes 18 to 24 stay zero.
    std::memset(r, 0, 34);
    r[0] = 34;
    Put32Both(r + 2, extent);
    Put32Both(r + 10, size);
    r[25] = 2;
    Put16Both(r + 28, 1);
    r[32] = 1;
    // Identifier byte 0 stands for "." and the root, byte 1 for "..", the same in both trees.
    r[33] = id;
}

// Directory offsets are added to dirAreaSector. Extents of files that are not imported are added
// to firstFileSector.
struct RecordPlaces {
    int32_t dirAreaSector = 0;
    int32_t firstFileSector = 0;
};

// Lays out the records of one directory and returns their bytes (whole
// sectors); with out set it also writes them. The layout sizes directories
// with this same code, so sizes and written bytes cannot differ.
int32_t DirRecords(const TDEntry* D, bool joliet, rt::TMemoryStream* out, RecordPlaces at) {
    // Sizes and offsets come from the tree being written, so Joliet records point at Joliet
    // directories.
    auto dirSize = [joliet](const TDEntry* d) { return static_cast<uint32_t>(joliet ? d->JolietSize : d->Size); };
    auto dirSector = [&](const TDEntry* d) {
        return static_cast<uint32_t>(at.dirAreaSector + (joliet ? d->JolietOffset : d->Offset));
    };
    // "." and ".." always fill the first 68 bytes, and they are counted even when only sizing.
    int64_t used = 68;
    int32_t free = kSectorSize - 68;
    if (out) {
        uint8_t r[34];
        SelfRecord(r, dirSector(D), dirSize(D), 0);
        Append(*out, r, 34);
        SelfRecord(r, dirSector(D->Parent), dirSize(D->Parent), 1);
        Append(*out, r, 34);
    }
    Identifier id;
    for (const TFEntry* E = D->Children; E; E = E->Next) {
        if (RepeatsSelfOrParent(E, joliet)) continue;
        MakeIdentifier(E, joliet, id);
        int pad = id.length % 2 == 0 ? 1 : 0;
        int32_t R = 33 + id.length + pad;
        // A record never crosses a sector end. When it doesn't fit in what is left, the rest is
        // zeroed and counted, and the record starts the next sector. With 30 bytes free, a 40-byte
        // record adds 30 to used and leaves kSectorSize - 40 free.
        if (R > free) {
            if (out) AppendZeros(*out, static_cast<size_t>(free));
            used += free;
            free = kSectorSize;
        }
        free -= R;
        used += R;
        // Sizing stops here after the counters moved exactly as they do when writing. Everything
        // below only fills bytes.
        if (!out) continue;
        uint8_t r[256] = {};
        r[0] = static_cast<uint8_t>(R);
        uint32_t extent = 0, size = 0;
        uint8_t flags = 0;
        if (IsDirectoryEntry(E)) {
            flags = 2;
            // A folder entry without SubDir keeps extent and size zero.
            if (E->SubDir) {
                extent = dirSector(E->SubDir);
                size = dirSize(E->SubDir);
            }
        } else {
            size = static_cast<uint32_t>(joliet ? E->JolietSize : E->Size);
            int32_t stored = joliet ? E->JolietExtent : E->Extent;
            // Imported entries already hold disc sectors. Others count from the first file sector.
            // Empty files (Size 0) keep extent 0 in both trees.
            if (E->Size != 0) extent = static_cast<uint32_t>(E->Imported ? stored : at.firstFileSector + stored);
        }
        // Attribute bit 2 sets flag bit 1.
        if (E->Attr & 2) flags |= 1;
        Put32Both(r + 2, extent);
        Put32Both(r + 10, size);
        PutRecordDate(E, r);
        r[25] = flags;
        Put16Both(r + 28, 1);
        r[32] = static_cast<uint8_t>(id.length);
        std::memcpy(r + 33, id.bytes, static_cast<size_t>(id.length));
        Append(*out, r, static_cast<size_t>(R));
    }
    // free stays below kSectorSize here, so this zero-fills the rest of the last sector. The
    // returned byte count is then a whole number of sectors: records taking 68 + 40 bytes return
    // one sector.
    if (out) AppendZeros(*out, static_cast<size_t>(free % kSectorSize));
    return SectorCount(used + free % kSectorSize) * kSectorSize;
}

int PathIdentifierLength(const TDEntry* D, bool joliet) {
    // This follows the same length rule as the directory records but without ";1", since only
    // directories appear in path tables.
    return static_cast<int>(joliet ? DecodeLongName(D->LongName).size() * 2 : D->Name.size());
}

void DescriptorCommon(uint8_t* b, uint8_t type) {
    b[0] = type;
    std::memcpy(b + 1, "CD001", 5);
    b[6] = 1;
}

}  // namespace

void PutISOStr(const std::string& S, uint8_t* Dest, int Len) {
    // Up to Len bytes are copied and the rest filled with spaces. Longer strings are cut, and no
    // terminator is added.
    for (int i = 0; i < Len; ++i)
        Dest[i] = static_cast<size_t>(i) < S.size() ? static_cast<uint8_t>(S[static_cast<size_t>(i)]) : 0x20;
}

void PutJolietStr(const std::string& S, uint8_t* Dest, int Len) {
    std::u16string units = DecodeLongName(S);
    // Len is a byte count, so 37 bytes hold 18 units and a final zero byte.
    size_t room = static_cast<size_t>(Len / 2);
    size_t n = units.size() < room ? units.size() : room;
    // A pair cut in half would leave a lone surrogate.
    if (n > 0 && n < units.size() && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF) --n;
    // Unused units become big-endian spaces.
    for (size_t k = 0; k < room; ++k) Put16BE(Dest + 2 * k, k < n ? units[k] : u' ');
    if (Len % 2) Dest[Len - 1] = 0;
}

std::string ZeroPad(int Value, int Digits) {
    std::string s = std::to_string(Value);
    // Pads to Digits places but never cuts: ZeroPad(7, 4) is "0007 " and ZeroPad(12345, 4) is
    // "12345 ". The trailing space ends the number inside the sort keys built from it.
    if (static_cast<int>(s.size()) < Digits) s.insert(0, static_cast<size_t>(Digits) - s.size(), '0');
    return s + " ";
}

namespace {
struct DateParts {
    int year, month, day, hour, minute, second, msec;
};
DateParts Split(rt::TDateTime D) {
    DateParts p{};
    // Split decodes the whole date; each getter below decodes it again and keeps one part.
    rt::DecodeDateTime(D, p.year, p.month, p.day, p.hour, p.minute, p.second, p.msec);
    return p;
}
}  // namespace

uint16_t DateYear(rt::TDateTime D) { return static_cast<uint16_t>(Split(D).year); }
uint16_t DateMonth(rt::TDateTime D) { return static_cast<uint16_t>(Split(D).month); }
uint16_t DateDay(rt::TDateTime D) { return static_cast<uint16_t>(Split(D).day); }
uint16_t TimeHour(rt::TDateTime D) { return static_cast<uint16_t>(Split(D).hour); }
uint16_t TimeMinute(rt::TDateTime D) { return static_cast<uint16_t>(Split(D).minute); }
uint16_t TimeSecond(rt::TDateTime D) { return static_cast<uint16_t>(Split(D).second); }

void PutRecordDate(const TFEntry* Entry, uint8_t* Record) {
    // The seven bytes at offset 18 are years since 1900, month, day, hour, minute, second and the
    // low byte of GMTOffset.
    uint8_t* d = Record + 18;
    std::memset(d, 0, 7);
    int year = DateYear(Entry->Date);
    // Years outside 1900..2155 don't fit one byte of years since 1900, so the date is left all
    // zero.
    if (year < 1900 || year > 2155) return;
    d[0] = static_cast<uint8_t>(year - 1900);
    d[1] = static_cast<uint8_t>(DateMonth(Entry->Date));
    d[2] = static_cast<uint8_t>(DateDay(Entry->Date));
    d[3] = static_cast<uint8_t>(TimeHour(Entry->Date));
    d[4] = static_cast<uint8_t>(TimeMinute(Entry->Date));
    d[5] = static_cast<uint8_t>(TimeSecond(Entry->Date));
    d[6] = static_cast<uint8_t>(GMTOffset & 0xFF);
}

void PutDescriptorDate(rt::TDateTime D, uint8_t* Dest) {
    // A zero date becomes sixteen "0" digits and a zero offset.
    if (D == 0) {
        std::memset(Dest, '0', 16);
        Dest[16] = 0;
        return;
    }
    DateParts p = Split(D);
    char digits[32];
    // The sixteen digits are four for the year (the modulo keeps it at four), then two each for
    // month, day, hour, minute, second and hundredths. The hundredths are msec / 10, so 999 ms
    // gives 99.
    std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d%02d", p.year % 10000, p.month, p.day, p.hour,
                  p.minute, p.second, p.msec / 10);
    std::memcpy(Dest, digits, 16);
    Dest[16] = static_cast<uint8_t>(GMTOffset & 0xFF);
}

int32_t PathTableRecordSize(const TDEntry* D, bool Joliet) {
    int n = PathIdentifierLength(D, Joliet);
    if (n > 255)
        throw rt::Exception("The folder name \"" + (Joliet ? D->LongName : D->Name) +
                            "\" is too long for the path table: " + std::to_string(n) + " bytes, at most 255 fit");
    // The name is padded to even length: a 5-byte name takes 8 + 5 + 1 = 14 bytes, a 4-byte one
    // 12, and the root 10.
    return 8 + n + n % 2;
}

// The writers' own code runs with out null, so these sizes match the bytes written later.
int32_t DirRecordsSize(const TDEntry* Dir) { return DirRecords(Dir, false, nullptr, {}); }
int32_t JolietDirRecordsSize(const TDEntry* Dir) { return DirRecords(Dir, true, nullptr, {}); }

namespace {

// The fields of a volume descriptor that differ between the two trees.
struct DescriptorTree {
    // 1 for the primary descriptor, 2 for the Joliet one.
    uint8_t type;
    void (*put)(const std::string&, uint8_t*, int);
    uint32_t pathTableSize, pathL, pathM, rootExtent, rootSize;
    uint8_t escapeLevel;  // 0: none
};

void FillDescriptor(const TTarnelBurner& b, const DescriptorTree& t, uint8_t* d) {
    // Fields sit at fixed ISO 9660 places: ids at 8 and 40, the little-endian path table at 140,
    // the big-endian one at 148, the root record at 156 and the dates from 813.
    DescriptorCommon(d, t.type);
    t.put(b.IdSystem, d + 8, 32);
    t.put(b.IdVolume, d + 40, 32);
    // The volume space size is the end sector itself: extents never lie past it.
    Put32Both(d + 80, static_cast<uint32_t>(b.FEndSector));
    // Only the Joliet descriptor passes a level. The third byte picks level 3 when names hold
    // surrogate pairs, else level 1.
    if (t.escapeLevel) {
        d[88] = 0x25;
        d[89] = 0x2F;
        d[90] = t.escapeLevel == 3 ? 0x45 : 0x40;
    }
    // Volume set size and sequence number are 1; the block size is kSectorSize.
    Put16Both(d + 120, 1);
    Put16Both(d + 124, 1);
    Put16Both(d + 128, kSectorSize);
    Put32Both(d + 132, t.pathTableSize);
    Put32LE(d + 140, t.pathL);
    Put32BE(d + 148, t.pathM);
    SelfRecord(d + 156, t.rootExtent, t.rootSize, 0);
    t.put(b.IdVolumeSet, d + 190, 128);
    t.put(b.IdPublisher, d + 318, 128);
    t.put(b.IdPreparer, d + 446, 128);
    t.put(b.IdApplication, d + 574, 128);
    t.put(b.FileCopyright, d + 702, 37);
    t.put(b.FileAbstarct, d + 739, 37);
    t.put(b.FileBibliographic, d + 776, 37);
    PutDescriptorDate(b.DateCreation, d + 813);
    PutDescriptorDate(b.DateModification, d + 830);
    // Expiration and effective dates stay unset.
    PutDescriptorDate(0, d + 847);
    PutDescriptorDate(0, d + 864);
    d[881] = 1;
}

// The positions passed here are sector-aligned, so the division is exact.
uint32_t SectorOf(int32_t pos) { return static_cast<uint32_t>(pos / kSectorSize); }

}  // namespace

void TTarnelBurner::WritePrimaryDescriptor() {
    // FEndSector, the path table places and FRoot->Size are read, so PrepareImage sets them first.
    // It calls this twice, for the descriptor and its copy.
    uint8_t d[kSectorSize] = {};
    // Bytes 88 to 119 stay zero: the escape sequence belongs to the Joliet descriptor.
    FillDescriptor(*this,
                   {1, PutISOStr, static_cast<uint32_t>(FPathTableSize), SectorOf(FPathTableLPos),
                    SectorOf(FPathTableMPos), SectorOf(FDirAreaPos), static_cast<uint32_t>(FRoot->Size), 0},
                   d);
    Append(FHeader, d, sizeof d);
}

void TTarnelBurner::WriteJolietDescriptor() {
    uint8_t d[kSectorSize] = {};
    // FJolietLevel is set in PrepareImage to 3 when any Joliet name holds a surrogate pair.
    FillDescriptor(*this,
                   {2, PutJolietStr, static_cast<uint32_t>(FJolietPathTableSize), SectorOf(FJolietPathTableLPos),
                    SectorOf(FJolietPathTableMPos), SectorOf(FJolietDirAreaPos),
                    static_cast<uint32_t>(FRoot->JolietSize), FJolietLevel == 3 ? uint8_t{3} : uint8_t{1}},
                   d);
    Append(FHeader, d, sizeof d);
}

void TTarnelBurner::WriteTerminator() {
    uint8_t b[kSectorSize] = {};
    // Type 255 ends the descriptor set; the rest of the sector is zero.
    DescriptorCommon(b, 255);
    Append(FHeader, b, sizeof b);
}

namespace {

void WriteTable(rt::TMemoryStream& out, TDEntry* const* order, int count, bool joliet, int32_t dirAreaSector,
                bool bigEndian) {
    // The L and M tables differ only in the byte order of the extent and parent number.
    auto put32 = bigEndian ? Put32BE : Put32LE;
    auto put16 = bigEndian ? Put16BE : Put16LE;
    int64_t written = 0;
    for (int i = 0; i < count; ++i) {
        const TDEntry* D = order[i];
        uint8_t r[8 + 256] = {};
        int32_t size = 10;
        // The root record is a fixed 10 bytes: identifier length 1, identifier byte 0 and parent
        // 1. Its extent is the area start because the root, created first, gets offset 0.
        if (i == 0) {
            r[0] = 1;
            put32(r + 2, static_cast<uint32_t>(dirAreaSector));
            put16(r + 6, 1);
        } else {
            size = PathTableRecordSize(D, joliet);
            int n = PathIdentifierLength(D, joliet);
            r[0] = static_cast<uint8_t>(n);
            put32(r + 2, static_cast<uint32_t>(dirAreaSector + (joliet ? D->JolietOffset : D->Offset)));
            // Parent numbers are the 1-based places from BreadthFirstOrder, cut to 16 bits.
            put16(r + 6, static_cast<uint16_t>(D->Parent->Number & 0xFFFF));
            // n is the byte length, so Joliet text fills exactly n bytes and the pad byte stays
            // zero.
            if (joliet) PutJolietStr(D->LongName, r + 8, n);
            else PutISOStr(D->Name, r + 8, n);
        }
        Append(out, r, static_cast<size_t>(size));
        written += size;
    }
    // Each table is padded to a whole sector, matching the rounded room PrepareImage reserved.
    if (written % kSectorSize) AppendZeros(out, static_cast<size_t>(kSectorSize - written % kSectorSize));
}

}  // namespace

void TTarnelBurner::WritePathTable(int32_t DirAreaSector, bool BigEndian) {
    // Records follow the directory order, so record i belongs to directory number i + 1.
    WriteTable(FHeader, ImageTables().ISODirOrder, ImageTables().DirCount, false, DirAreaSector, BigEndian);
}

void TTarnelBurner::WriteJolietPathTable(int32_t DirAreaSector, bool BigEndian) {
    WriteTable(FHeader, ImageTables().JolietDirOrder, ImageTables().DirCount, true, DirAreaSector, BigEndian);
}

void TTarnelBurner::WriteDirRecords(const TDEntry* Dir, int32_t DirAreaSector, int32_t FirstFileSector) {
    DirRecords(Dir, false, &FHeader, {DirAreaSector, FirstFileSector});
}

void TTarnelBurner::WriteJolietDirRecords(const TDEntry* Dir, int32_t DirAreaSector, int32_t FirstFileSector) {
    DirRecords(Dir, true, &FHeader, {DirAreaSector, FirstFileSector});
}

void TTarnelBurner::WriteAllDirRecords(int32_t DirAreaSector, int32_t FirstFileSector) {
    const TImageTables& t = ImageTables();
    // This is creation order, the same order SizeArea used for offsets, so each directory lands at
    // its offset as FHeader grows.
    for (int i = 0; i < t.DirCount; ++i) WriteDirRecords(t.DirEntries[i], DirAreaSector, FirstFileSector);
}

void TTarnelBurner::WriteAllJolietDirRecords(int32_t DirAreaSector, int32_t FirstFileSector) {
    const TImageTables& t = ImageTables();
    for (int i = 0; i < t.DirCount; ++i) WriteJolietDirRecords(t.DirEntries[i], DirAreaSector, FirstFileSector);
}
