/*
 * Builds directory trees on a burner one record at a time, and reads integers out of image bytes.
 * AddDir makes a directory record together with the file entry that points at it, so each
 * subdirectory appears in its parent's child list. EntryOf finds that entry again, and every
 * insertion leaves the list sorted.
 */
#include "iso/IsoFixtures.h"

namespace iso_test {

namespace {
// Walks a pointer to the last Next link, so an empty list is handled like any other, then
// re-sorts, so callers may add entries in any order.
void Append(TDEntry* dir, TFEntry* f) {
    TFEntry** tail = &dir->Children;
    while (*tail) tail = &(*tail)->Next;
    *tail = f;
    SortEntryList(dir->Children);
}
}  // namespace

TDEntry* AddDir(TTarnelBurner& b, TDEntry* parent, const std::string& name, const std::string& longName,
                int32_t attr) {
    TDEntry* d = nullptr;
    TFEntry* f = nullptr;
    b.NewDirEntry(d);
    b.NewFileEntry(f);
    d->Name = name;
    d->LongName = longName;
    d->Parent = parent;
    // The root is its own parent and adds nothing, so a child of the root gets \d and that child's
    // child gets \d\e.
    d->Path = (parent->Parent == parent ? "" : parent->Path) + "\\" + longName;
    f->Name = name;
    f->LongName = longName;
    f->Attr = attr;
    f->SubDir = d;
    f->Date = rt::EncodeDate(2020, 5, 17) + rt::EncodeTime(13, 45, 30, 0);
    Append(parent, f);
    return d;
}

TFEntry* AddFile(TTarnelBurner& b, TDEntry* dir, const std::string& name, const std::string& longName,
                 int32_t size, const std::string& source, int32_t attr) {
    TFEntry* f = nullptr;
    b.NewFileEntry(f);
    f->Name = name;
    f->LongName = longName;
    f->Size = f->JolietSize = size;
    f->SourcePath = source;
    f->Attr = attr;
    f->Date = rt::EncodeDate(2021, 12, 31) + rt::EncodeTime(23, 59, 58, 0);
    Append(dir, f);
    return f;
}

TFEntry* EntryOf(const TDEntry* d) {
    for (TFEntry* f = d->Parent->Children; f; f = f->Next)
        if (f->SubDir == d) return f;
    return nullptr;
}

// The top byte is widened first because an int shifted into its sign bit would overflow.
uint32_t LE32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
uint32_t BE32(const uint8_t* p) { return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace iso_test
