// The layout of an image: directory order and numbers, sizes of the path
// tables and directory records, the sector map, extents and the header.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CDR/tnCDBC.h"
#include "CDR/tnISOLib.h"
#include "CDR/tnTreeIndex.h"
#include "runtime/Exceptions.h"

namespace {

// 2 GiB; every check keeps the image strictly below it.
constexpr int64_t kImageLimit = int64_t{1} << 31;

void Renumber(TDEntry** Table, int n) {
    // Table holds n + 1 entries with the root at 0. Numbers are places plus one, so the root is 1.
    for (int i = 0; i <= n; ++i) Table[i]->Number = i + 1;
}

template <class Key>
void SortPlaces(TDEntry** Table, int n, Key key) {
    // Only entries 1..n are sorted, so the root stays first. The sort is stable, so equal keys
    // keep their order. Keys read the old numbers before Renumber replaces them.
    if (n > 1)
        std::stable_sort(Table + 1, Table + n + 1, [&](const TDEntry* a, const TDEntry* b) { return key(a) < key(b); });
    Renumber(Table, n);
}

const std::string& NameOf(const TDEntry* D, bool joliet) { return joliet ? D->LongName : D->Name; }

// Breadth-first order of the directories, the subdirectories of each in
// ISO-name order (byte order); the root first. This is the order the sorts
// reach, made in one pass.
void BreadthFirstOrder(TImageTables& t) {
    const int count = t.DirCount;
    // Number holds the creation place until the directories are numbered.
    for (int i = 0; i < count; ++i) t.DirEntries[i]->Number = i;
    std::vector<std::vector<TDEntry*>> children(static_cast<size_t>(count));
    // Entry 0 is the root and is skipped. Every other parent must be in DirEntries, since its
    // creation place indexes children.
    for (int i = 1; i < count; ++i) {
        TDEntry* d = t.DirEntries[i];
        children[static_cast<size_t>(d->Parent->Number)].push_back(d);
    }
    int head = 0, tail = 0;
    t.ISODirOrder[tail++] = t.DirEntries[0];
    while (head < tail) {
        auto& kids = children[static_cast<size_t>(t.ISODirOrder[head++]->Number)];
        // std::string comparison is byte order; equal names keep creation order.
        std::stable_sort(kids.begin(), kids.end(),
                         [](const TDEntry* a, const TDEntry* b) { return a->Name < b->Name; });
        // Each directory is queued once, when its parent is taken, so ISODirOrder needs room for
        // DirCount entries.
        for (TDEntry* k : kids) t.ISODirOrder[tail++] = k;
    }
    for (int i = 0; i < count; ++i) {
        // Both trees share one order. Number becomes the 1-based place that path tables use as
        // parent number.
        t.JolietDirOrder[i] = t.ISODirOrder[i];
        t.ISODirOrder[i]->Number = i + 1;
    }
}

std::string Hex8(int64_t v) {
    char b[16];
    // Prints the low 32 bits as eight uppercase hex digits for the debug log.
    std::snprintf(b, sizeof b, "%08X", static_cast<unsigned>(v));
    return b;
}

bool HasSurrogates(const std::string& name) {
    // A unit in the surrogate range means a character beyond 16 bits, which requires Joliet level
    // 3.
    for (char16_t u : DecodeLongName(name))
        if (u >= 0xD800 && u <= 0xDFFF) return true;
    return false;
}

}  // namespace

void SortDirsByNumber(TDEntry** Table, int n) {
    SortPlaces(Table, n, [](const TDEntry* d) { return d->Number; });
}

void SortDirsByParentNumber(TDEntry** Table, int n) {
    SortPlaces(Table, n, [](const TDEntry* d) { return d->Parent->Number; });
}

void SortDirsByLevelName(TDEntry** Table, int n, bool Joliet) {
    // Zero-padding makes string order follow the level, so "0002 DOCS" sorts before "0010 A".
    SortPlaces(Table, n, [Joliet](const TDEntry* d) { return ZeroPad(d->Level, 4) + NameOf(d, Joliet); });
}

void SortDirsByParentName(TDEntry** Table, int n, bool Joliet) {
    SortPlaces(Table, n, [Joliet](const TDEntry* d) { return ZeroPad(d->Parent->Number, 4) + NameOf(d, Joliet); });
}

bool TTarnelBurner::GetNextWritableAddress() {
    bool ok = ReadTrackInformation(255);
    // ReadTrackInformation leaves the next writable address in host order.
    FStartSector = 0;
    // On failure FStartSector stays 0, so the image then starts at sector 0.
    if (ok) std::memcpy(&FStartSector, TrackInfo + 12, sizeof FStartSector);
    return ok;
}

namespace {

int64_t TableBytes(TDEntry* const* order, int count, bool joliet) {
    // The root record is always 10 bytes. The total is exact, not rounded, because the descriptor
    // stores it.
    int64_t size = 10;
    for (int i = 1; i < count; ++i) size += PathTableRecordSize(order[i], joliet);
    return size;
}

// Gives every directory, in creation order, its offset and size in one area.
int32_t SizeArea(bool joliet) {
    // Offsets are in sectors from the area start and sizes in bytes. Sizes of 1, 2 and 1 sectors
    // give offsets 0, 1 and 3 and a 4-sector area, and the root, created first, gets offset 0.
    const TImageTables& t = ImageTables();
    int64_t sectors = 0;
    for (int i = 0; i < t.DirCount; ++i) {
        TDEntry* d = t.DirEntries[i];
        int32_t size = joliet ? JolietDirRecordsSize(d) : DirRecordsSize(d);
        (joliet ? d->JolietOffset : d->Offset) = static_cast<int32_t>(sectors);
        (joliet ? d->JolietSize : d->Size) = size;
        sectors += size / kSectorSize;
    }
    return static_cast<int32_t>(sectors * kSectorSize);
}

}  // namespace

int32_t TTarnelBurner::PathTableSize() {
    const TImageTables& t = ImageTables();
    FPathTableSize = static_cast<int32_t>(TableBytes(t.ISODirOrder, t.DirCount, false));
    // Keeps the exact byte count for the descriptor and returns the room in whole sectors.
    return SectorCount(FPathTableSize) * kSectorSize;
}

int32_t TTarnelBurner::JolietPathTableSize() {
    const TImageTables& t = ImageTables();
    FJolietPathTableSize = static_cast<int32_t>(TableBytes(t.JolietDirOrder, t.DirCount, true));
    return SectorCount(FJolietPathTableSize) * kSectorSize;
}

int32_t TTarnelBurner::SizeDirRecords() { return SizeArea(false); }
int32_t TTarnelBurner::SizeJolietDirRecords() { return SizeArea(true); }

int32_t TTarnelBurner::AssignDirExtents(TDEntry* Dir, int32_t Counter) {
    // Counter counts file sectors from the first file sector. Each non-empty file takes
    // SectorCount(Size) sectors in list order, and the next free place is returned.
    for (TFEntry* e = Dir->Children; e; e = e->Next) {
        // Imported entries keep the extents they already have.
        if (e->Imported) continue;
        if (e->Attr & 16) {
            if (!e->SubDir) throw rt::Exception("The folder entry \"" + e->LongName + "\" has no directory");
            // Folder entries copy their directory's offset and size inside the areas.
            e->Extent = e->SubDir->Offset;
            e->JolietExtent = e->SubDir->JolietOffset;
            e->Size = e->SubDir->Size;
            e->JolietSize = e->SubDir->JolietSize;
            continue;
        }
        // A negative size is taken as a size that overflowed.
        if (e->Size < 0)
            throw rt::Exception("The file \"" + e->SourcePath + "\" is too large for the image (2 GiB or more)");
        e->JolietSize = e->Size;
        if (e->Size == 0) {
            e->Extent = e->JolietExtent = 0;
            continue;
        }
        e->Extent = e->JolietExtent = Counter;
        int64_t next = int64_t{Counter} + SectorCount(e->Size);
        // Only the file area is checked here; PrepareImage checks the whole image with the header
        // later.
        if (next * kSectorSize >= kImageLimit)
            throw rt::Exception("The image would reach 2 GiB; an image must stay below 2147483648 bytes");
        Counter = static_cast<int32_t>(next);
    }
    return Counter;
}

void TTarnelBurner::AssignExtents() {
    const TImageTables& t = ImageTables();
    FFileSectors = 0;
    // Files are packed directory by directory in creation order.
    for (int i = 0; i < t.DirCount; ++i) FFileSectors = AssignDirExtents(t.DirEntries[i], FFileSectors);
}

bool TTarnelBurner::PrepareImage(bool ToFile, TDEntry* ImportDir) {
    CheckNoWriteRunning("PrepareImage");
    TImageTables& t = ImageTables();
    auto log = [this](const std::string& line) {
        if (DoDebug) DebugLog(line);
    };

    // 1. Start.
    DoDebug = false;
    // Every position below derives from the start sector, which stays 0 for a file image.
    FStartSector = 0;
    if (!ToFile) {
        CurrentDiscType = GetDiscType();
        // The next writable address is read only for disc types outside 5..9.
        if (CurrentDiscType < 5 || CurrentDiscType > 9) {
            if (!GetNextWritableAddress()) DebugLog("!>> ERROR GETTING NEXT WRITABLE ADDRESS");
        }
        if (FStartSector > 0xFFFFFF00u) FStartSector = 0;
        if (FImportSession != 0) ImportSession(static_cast<uint8_t>(FImportSession & 0xFF), ImportDir);
    }
    if (int64_t{FStartSector} * kSectorSize + 20 * kSectorSize >= kImageLimit)
        throw rt::Exception("The image would reach 2 GiB: it cannot start at sector " + std::to_string(FStartSector));
    log(std::to_string(FileCount()) + " Files Added to CD, now sorting");

    // 2. Directory order and numbers.
    log("Sorting .... ISO9660 LN-PN");
    log("Sorting .... Joliet  LN-PN");
    log("Sorting .... ISO9660");
    // One breadth-first pass gives the order and numbers that path tables and records need, so it
    // must run before any sizing.
    BreadthFirstOrder(t);
    log("Sorting .... Joliet");
    log("Sorting .... Done");

    FJolietLevel = 1;
    if (JolietFileSystem) {
        // The search stops at the first name holding a surrogate.
        for (int i = 0; i < t.FileCount && FJolietLevel == 1; ++i)
            if (HasSurrogates(t.FileEntries[i]->LongName)) FJolietLevel = 3;
        for (int i = 0; i < t.DirCount && FJolietLevel == 1; ++i)
            if (HasSurrogates(t.DirEntries[i]->LongName)) FJolietLevel = 3;
    }

    // 3. Positions (64-bit until the total has been checked).
    const bool joliet = JolietFileSystem;
    // These are byte positions, all multiples of kSectorSize. With Joliet and start 0, the primary
    // descriptor is at sector 16, its copy at 17, Joliet at 18, the terminator at 19 and the L
    // path table at 20.
    const int64_t start = int64_t{FStartSector} * kSectorSize;
    const int64_t primary = start + 16 * kSectorSize;
    const int64_t terminator = primary + (joliet ? 3 : 2) * kSectorSize;
    const int64_t pathL = terminator + kSectorSize;
    // Rounded to whole sectors; the L and M tables take the same room.
    const int64_t pathBytes = PathTableSize();
    const int64_t pathM = pathL + pathBytes;
    const int64_t jolietPathL = pathM + pathBytes;
    int64_t jolietPathBytes = 0, jolietPathM = 0;
    if (joliet) {
        jolietPathBytes = JolietPathTableSize();
        jolietPathM = jolietPathL + jolietPathBytes;
    } else {
        FJolietPathTableSize = 0;
    }
    // Without Joliet, the directory area starts where the Joliet tables would.
    const int64_t dirArea = joliet ? jolietPathM + jolietPathBytes : jolietPathL;
    const int64_t dirAreaSize = SizeDirRecords();
    const int64_t jolietDirArea = joliet ? dirArea + dirAreaSize : 0;
    // Joliet offsets and sizes are set only when that tree is written.
    const int64_t jolietDirAreaSize = joliet ? SizeJolietDirRecords() : 0;
    const int64_t firstFile = dirArea + dirAreaSize + jolietDirAreaSize;
    if (firstFile >= kImageLimit)
        throw rt::Exception("The image would reach 2 GiB; an image must stay below 2147483648 bytes");

    FPrimaryPos = static_cast<int32_t>(primary);
    // FBootRecordPos and FJolietDescPos both name the sector after the copy.
    FPrimaryCopyPos = FPrimaryPos + kSectorSize;
    FBootRecordPos = FPrimaryCopyPos + kSectorSize;
    FJolietDescPos = FBootRecordPos;
    FTerminatorPos = static_cast<int32_t>(terminator);
    FPathTableLPos = static_cast<int32_t>(pathL);
    FPathTableMPos = static_cast<int32_t>(pathM);
    FJolietPathTableLPos = static_cast<int32_t>(jolietPathL);
    FJolietPathTableMPos = static_cast<int32_t>(jolietPathM);
    FDirAreaPos = static_cast<int32_t>(dirArea);
    FDirAreaSize = static_cast<int32_t>(dirAreaSize);
    FJolietDirAreaPos = static_cast<int32_t>(jolietDirArea);
    FJolietDirAreaSize = static_cast<int32_t>(jolietDirAreaSize);
    FFirstFilePos = static_cast<int32_t>(firstFile);
    // 4. Extents.
    AssignExtents();
    // An image without file data would end with directory records; xorriso
    // cannot read such an image when it ends on a 64 KiB boundary, so one
    // zero sector follows the directory areas then.
    const bool padSector = FFileSectors == 0;
    // Moving the first file position puts the pad inside the reserved header, which writes it
    // last.
    if (padSector) FFirstFilePos += kSectorSize;
    log(" Primary Volume Descriptor Location   :" + Hex8(FPrimaryPos));
    log(" Secondry Volume Descriptor Location  :" + Hex8(FPrimaryCopyPos));
    log(" Boot Record    Descriptor Location   :" + Hex8(FBootRecordPos));
    if (joliet) log(" Joliet Volume Descriptor Location    :" + Hex8(FJolietDescPos));
    log(" Terminator Vol Descriptor Location   :" + Hex8(FTerminatorPos));
    log(" Descriptor Location Terminator Loc   :" + Hex8(FTerminatorPos));
    log(" Path Table Records Location (Least)  :" + Hex8(FPathTableLPos));
    log(" Path Table Records Location (Most)   :" + Hex8(FPathTableMPos));
    if (joliet) {
        log(" Path Table Records Location (Least) J:" + Hex8(FJolietPathTableLPos));
        log(" Path Table Records Location (Most)  J:" + Hex8(FJolietPathTableMPos));
    }
    log(" File and Directory Record Location   :" + Hex8(FDirAreaPos));
    if (joliet) log(" File and Directory Record Location  J:" + Hex8(FJolietDirAreaPos));
    log(" First File Location                  :" + Hex8(FFirstFilePos));

    // 5. End sector; the whole image is checked before any header byte.
    const int64_t end = FFirstFilePos / kSectorSize + int64_t{FFileSectors};
    // end is absolute, counted from sector 0 of the disc. It becomes the volume space size, so it
    // must be set before the descriptors are written.
    if (end * kSectorSize >= kImageLimit)
        throw rt::Exception("The image would take " + std::to_string(end * kSectorSize) +
                            " bytes; an image must stay below 2147483648 bytes");
    FEndSector = static_cast<int32_t>(end);

    // 6. Header, in room made for all of it: growing it as it is written
    // would move it, holding it twice for a moment. The tree's lookups are
    // not needed for it: their memory goes first.
    DropTreeLookups();
    FHeader.Clear();
    // The header spans start to the first file and is written in the same order as the positions
    // above were laid out.
    FHeader.Reserve(static_cast<size_t>(int64_t{FFirstFilePos} - start));
    {
        static const uint8_t zeros[16 * kSectorSize] = {};
        // The 16 sectors before the primary descriptor are left zero.
        FHeader.Write(zeros, sizeof zeros);
    }
    WritePrimaryDescriptor();
    // Called twice, for the primary descriptor and its copy in the next sector.
    WritePrimaryDescriptor();
    if (joliet) WriteJolietDescriptor();
    WriteTerminator();
    // The tables take the directory area's sector. L comes before M, matching pathL and pathM.
    WritePathTable(FDirAreaPos / kSectorSize, false);
    WritePathTable(FDirAreaPos / kSectorSize, true);
    if (joliet) {
        WriteJolietPathTable(FJolietDirAreaPos / kSectorSize, false);
        WriteJolietPathTable(FJolietDirAreaPos / kSectorSize, true);
    }
    // Records get absolute sectors, which they add to directory offsets and file extents.
    WriteAllDirRecords(FDirAreaPos / kSectorSize, FFirstFilePos / kSectorSize);
    if (joliet) WriteAllJolietDirRecords(FJolietDirAreaPos / kSectorSize, FFirstFilePos / kSectorSize);
    if (padSector) {
        static const uint8_t zeros[kSectorSize] = {};
        FHeader.Write(zeros, sizeof zeros);
    }

    // 7. Finish.
    FSectorsToWrite = int64_t{FEndSector} - int64_t{FStartSector};
    DoDebug = true;
    return true;
}
