/*
 * Holds the program-wide tables of the image tree and builds a lookup index over them only when it
 * is first needed. TreeLookups fills per-directory sets from each directory's child list, using
 * memory from a TIndexArena. DropTreeLookups discards those sets but keeps each directory's clash
 * records for the next build. SortEntryList, after reordering a list of the tree, marks that
 * directory's index state as fully sorted. The rest converts long names between their stored bytes
 * and UTF-16 and cuts them to the Joliet length.
 */
#include "CDR/tnISOLib.h"

#include <algorithm>
#include <new>
#include <vector>

#include <sys/mman.h>

#include "runtime/Sanitizers.h"
#if VT_ASAN
#include <sanitizer/lsan_interface.h>
// The leak checker looks for pointers in the chunks too (the tables, never
// freed, hold the index to the end).
#define VT_LSAN_ROOT(p, n) __lsan_register_root_region(p, n)
#define VT_LSAN_UNROOT(p, n) __lsan_unregister_root_region(p, n)
#else
#define VT_LSAN_ROOT(p, n) ((void)0)
#define VT_LSAN_UNROOT(p, n) ((void)0)
#endif

#include "CDR/tnTreeIndex.h"

int16_t GMTOffset = 0;

TImageTables::TImageTables() = default;

TImageTables::~TImageTables() { Clear(); }

// DirCount also bounds the clearing of both order tables, so the counts must be correct before
// this runs.
void TImageTables::Clear() {
    for (int i = 0; i < DirCount; ++i) {
        delete DirEntries[i];
        DirEntries[i] = ISODirOrder[i] = JolietDirOrder[i] = nullptr;
    }
    for (int i = 0; i < FileCount; ++i) {
        delete FileEntries[i];
        FileEntries[i] = nullptr;
    }
    DirCount = 0;
    FileCount = 0;
    Index.reset();
}

TImageTables& ImageTables() {
    // Never destroyed: freeing a full tree as the program exits only costs
    // time (ClearAll frees it between images).
    static TImageTables* const tables = new TImageTables;
    return *tables;
}

// Only the chunks are unmapped here. Blocks larger than kLargest come from operator new and are
// released only through Free.
TIndexArena::~TIndexArena() {
    for (void* c : chunks_) {
        VT_LSAN_UNROOT(c, kChunk);
        ::munmap(c, kChunk);
    }
}

void* TIndexArena::Allocate(size_t Bytes) {
    // Rounds up to whole grains, with 0 bytes counted as 1. For example, kGrain + 1 bytes takes 2
    // * kGrain.
    const size_t n = (std::max<size_t>(Bytes, 1) + kGrain - 1) / kGrain * kGrain;
    if (n > kLargest) return ::operator new(n);
    // Each size class has its own free list, indexed by n / kGrain, and freed blocks are reused
    // before new space is carved.
    if (TFree*& head = free_[n / kGrain]) {
        TFree* p = head;
        head = p->Next;
        return p;
    }
    // When the current chunk's remainder is too small it is abandoned unused and a fresh chunk is
    // mapped.
    if (left_ < n) {
        void* c = ::mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (c == MAP_FAILED) throw std::bad_alloc();
        // If recording the chunk throws, it is unmapped first so the mapping does not leak.
        try {
            chunks_.push_back(c);
        } catch (...) {
            ::munmap(c, kChunk);
            throw;
        }
        VT_LSAN_ROOT(c, kChunk);
        next_ = static_cast<char*>(c);
        left_ = kChunk;
    }
    void* p = next_;
    next_ += n;
    left_ -= n;
    return p;
}

// Bytes must equal the size given to Allocate so the block joins the same class. The block's first
// bytes are reused as the free-list link.
void TIndexArena::Free(void* P, size_t Bytes) {
    const size_t n = (std::max<size_t>(Bytes, 1) + kGrain - 1) / kGrain * kGrain;
    if (n > kLargest) {
        ::operator delete(P);
        return;
    }
    TFree* f = static_cast<TFree*>(P);
    f->Next = free_[n / kGrain];
    free_[n / kGrain] = f;
}

// The first entry of a group becomes its key. Later entries the map's comparator puts in the same
// group go into TOthers, which is created on first need.
void TFoldedIndex::Insert(TFEntry* F) {
    auto [group, made] = groups_.try_emplace(F);
    if (made) return;
    if (!group->second) group->second = std::make_unique<TOthers>();
    group->second->insert(F);
}

// When the key entry leaves and others remain, the first of them is promoted. Extracting the node
// changes the key without reallocating the set of others.
void TFoldedIndex::Erase(TFEntry* F) {
    const auto group = groups_.find(F);
    if (group == groups_.end()) return;
    TOthers* others = group->second.get();
    if (group->first != F) {
        if (others) others->erase(F);
        return;
    }
    if (!others || others->empty()) {
        groups_.erase(group);
        return;
    }
    // Another spelling keys the group now.
    TFEntry* next = *others->begin();
    others->erase(others->begin());
    auto node = groups_.extract(group);
    node.key() = next;
    groups_.insert(std::move(node));
}

// More tells the caller whether other entries share the returned entry's group.
TFEntry* TFoldedIndex::Find(std::string_view Name, bool& More) const {
    const auto group = groups_.find(Name);
    if (group == groups_.end()) {
        More = false;
        return nullptr;
    }
    More = group->second && !group->second->empty();
    return group->first;
}

TTreeIndex& TreeIndex() {
    TImageTables& t = ImageTables();
    if (!t.Index) t.Index = std::make_unique<TTreeIndex>();
    return *t.Index;
}

// Every directory of the tables with the entries of its list; an entry whose
// ISO name a sibling already has stays out (the lookups then use the lists).
// The list's front in ascending order counts as sorted, the rest as pending.
TTreeLookups& TreeLookups() {
    TTreeIndex& index = TreeIndex();
    if (index.Lookups) return *index.Lookups;
    const TImageTables& t = ImageTables();
    index.Arena = std::make_unique<TIndexArena>();
    index.Lookups = std::make_unique<TTreeLookups>(*index.Arena);
    TTreeLookups& look = *index.Lookups;
    for (int i = 0; i < t.DirCount; ++i) {
        TDEntry* D = t.DirEntries[i];
        if (i > 0) look.Dirs.try_emplace(D->Path, D);
        TDirIndex& x = look.PerDir.try_emplace(D, *index.Arena).first->second;
        look.Lists[&D->Children] = D;
        if (auto c = index.Clashes.find(D); c != index.Clashes.end()) x.Clashes = std::move(c->second);
        for (TFEntry* F = D->Children; F; F = F->Next) {
            // Tail follows every entry of the list, including those left out of the sets.
            x.Tail = F;
            if (!x.ByName.insert(F).second) continue;
            x.ByStored.Insert(F);
            x.ById.insert(F);
            if (!F->SourcePath.empty()) {
                const auto came = index.Came.find(F);
                x.BySource.emplace(SourceKey(F->SourcePath, came == index.Came.end() ? F->LongName : came->second), F);
            }
            ++look.Entries;
            // SortedTail advances only while names keep rising and nothing is pending. For names
            // A, C, B, D, the sorted part is A, C, while B and D are both pending.
            if (x.Pending.empty() && (!x.SortedTail || x.SortedTail->Name < F->Name))
                x.SortedTail = F;
            else
                x.Pending.push_back(F);
        }
    }
    // Clash records of directories no longer in the tables are dropped here.
    index.Clashes.clear();
    return look;
}

void DropTreeLookups() {
    TImageTables& t = ImageTables();
    if (!t.Index || !t.Index->Lookups) return;
    TTreeIndex& index = *t.Index;
    for (auto& [D, x] : index.Lookups->PerDir)
        if (x.Clashes) index.Clashes[D] = std::move(x.Clashes);
    // Lookups is destroyed before Arena because its containers take their memory from the arena.
    index.Lookups.reset();
    index.Arena.reset();
}

std::string EntryKey(const TFEntry* F) { return F->Name; }

void SortEntryList(TFEntry*& Head) {
    std::vector<TFEntry*> list;
    for (TFEntry* p = Head; p; p = p->Next) list.push_back(p);
    if (list.size() > 1) {
        // Inserting each entry before the first one whose key is not smaller
        // puts equal keys in reverse order: a stable sort of the reversed list.
        std::reverse(list.begin(), list.end());
        // For example, keys B1, A, B2 (B1 and B2 equal) reverse to B2, A, B1 and sort to A, B2,
        // B1.
        std::stable_sort(list.begin(), list.end(),
                         [](const TFEntry* a, const TFEntry* b) { return a->Name < b->Name; });
        for (size_t i = 0; i + 1 < list.size(); ++i) list[i]->Next = list[i + 1];
        list.back()->Next = nullptr;
        Head = list.front();
    }
    // A list of the tree (a directory's Children) is now in place as a whole.
    if (Head && ImageTables().Index && ImageTables().Index->Lookups) {
        TTreeLookups& look = *ImageTables().Index->Lookups;
        // Found only when Head is a directory's Children member itself, not a copy of that
        // pointer.
        auto owner = look.Lists.find(&Head);
        if (owner != look.Lists.end()) {
            TDirIndex& x = look.PerDir.at(owner->second);
            x.Tail = x.SortedTail = list.back();
            x.Pending.clear();
            x.NeedFullSort = false;
        }
    }
}

// For example, 2049 bytes take 2 sectors and 2048 bytes take 1.
int32_t SectorCount(int64_t Bytes) {
    if (Bytes <= 0) return 0;
    return static_cast<int32_t>((Bytes + 2047) / 2048);
}

namespace {

// One character of a long name at byte i: its length in bytes and its code
// point; a byte that starts no valid UTF-8 sequence stands for itself.
size_t DecodeChar(const std::string& s, size_t i, char32_t& cp) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    cp = c;
    if (c < 0x80) return 1;
    size_t n;
    char32_t v, min;
    if (c >= 0xC2 && c <= 0xDF) { n = 2; v = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; v = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; v = c & 0x07; min = 0x10000; }
    else return 1;
    if (i + n > s.size()) return 1;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 1;
        v = (v << 6) | (d & 0x3F);
    }
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 1;
    cp = v;
    return n;
}

// Characters from U+10000 up need a surrogate pair.
size_t Units(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// The longest front of s[from, to) that takes at most max units: its end.
size_t CutAt(const std::string& s, size_t from, size_t to, size_t max) {
    size_t i = from, used = 0;
    while (i < to) {
        char32_t cp;
        const size_t n = DecodeChar(s, i, cp);
        if (used + Units(cp) > max) break;
        used += Units(cp);
        i += n;
    }
    return i;
}

}  // namespace

std::u16string DecodeLongName(const std::string& Name) {
    std::u16string out;
    out.reserve(Name.size());
    for (size_t i = 0; i < Name.size();) {
        char32_t cp;
        i += DecodeChar(Name, i, cp);
        // For example, U+1F600 becomes F600 after the subtraction, then D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::u16string JolietId(std::string_view name) { return DecodeLongName(std::string(WithoutFinalDots(name))); }

bool SameJolietId(std::string_view a, std::string_view b) {
    if (WithoutFinalDots(a) == WithoutFinalDots(b)) return true;
    auto ascii = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    // For ASCII-only names decoding changes nothing, so unequal bytes settle the answer without
    // decoding.
    if (ascii(a) && ascii(b)) return false;
    // Compares decoded text, so a lone byte E9 and the valid C3 A9 both give U+00E9 and count as
    // the same identifier.
    return JolietId(a) == JolietId(b);
}

std::string EncodeLongName(const std::u16string& Text) {
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        char32_t cp = Text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 &&
            Text[i + 1] <= 0xDFFF) {
            // The pre-increment consumes the low half of the pair.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (Text[++i] - 0xDC00);
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = '_';
        }
        // A name decoded from an invalid byte does not return to that byte: U+00E9 from a lone E9
        // is written back as C3 A9.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

size_t LongNameUnits(const std::string& Name) {
    size_t units = 0;
    for (size_t i = 0; i < Name.size();) {
        char32_t cp;
        i += DecodeChar(Name, i, cp);
        units += Units(cp);
    }
    return units;
}

std::string FitLongName(const std::string& Name, const std::string& Tail, size_t MaxUnits) {
    if (Tail.empty() && LongNameUnits(Name) <= MaxUnits) return Name;
    const size_t tailUnits = LongNameUnits(Tail);
    size_t dot = Name.rfind('.');
    size_t extUnits = dot == std::string::npos ? 0 : LongNameUnits(Name.substr(dot));
    // The extension is treated as part of the stem when there is no dot, the dot is first, it
    // exceeds 16 units, or it plus Tail leaves no room. For example, a 70-unit ASCII name ending
    // in ".txt" with no Tail keeps its first 60 units plus ".txt".
    if (dot == std::string::npos || dot == 0 || extUnits > 16 || extUnits + tailUnits >= MaxUnits) {
        dot = Name.size();
        extUnits = 0;
    }
    const std::string ext = Name.substr(dot);
    // Clamped at 0, in which case no byte of the stem is kept.
    const size_t room = MaxUnits > tailUnits + extUnits ? MaxUnits - tailUnits - extUnits : 0;
    return Name.substr(0, CutAt(Name, 0, dot, room)) + Tail + ext;
}
