/*
 * Models a disc as a list of tracks plus a sparse map of sectors, and applies the changes a
 * drive's commands make to it. Factories build blank or pre-written discs. WriteSector stores
 * data, while the Track records say what was written where. Session state is worked out from the
 * tracks each time it is asked for, not stored. On sequential media the last track is usually an
 * open one that takes the next write; CloseTrack, CloseSession and Reserve turn it into a fixed
 * track and open a new one after it, and Erase rebuilds the disc as blank.
 */
#include "support/sim/Disc.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace sim {
namespace {

// Lead-out, next lead-in and pre-gap between CD sessions, in blocks.
constexpr uint32_t kCdFirstSessionGap = 6750 + 4500 + 150;
// The first gap sums to 11400 blocks and this one to 6900. WithSessions and CloseSession add one
// of them to the recorded end to place the next session's open track.
constexpr uint32_t kCdLaterSessionGap = 2250 + 4500 + 150;

// A blank open track: size and written stay 0, so its next writable address is start.
Track OpenTrackAt(uint8_t session, uint32_t start) {
    Track t;
    t.session = session;
    t.start = start;
    t.open = true;
    return t;
}

}  // namespace

// Range checks over profile numbers, so any number between the listed ends counts too, not only
// the named constants.
bool Disc::IsCd(uint16_t p) { return p >= profile::kCdRom && p <= profile::kCdRw; }
bool Disc::IsDvd(uint16_t p) { return p >= profile::kDvdRom && p <= profile::kDvdPlusRw; }

// Writable means anything but no medium or the two pressed profiles, so an unlisted profile number
// also passes.
bool Disc::IsWritable(uint16_t p) {
    return p != profile::kNone && p != profile::kCdRom && p != profile::kDvdRom;
}

bool Disc::IsErasable(uint16_t p) {
    return p == profile::kCdRw || p == profile::kDvdRwRestrictedOverwrite ||
           p == profile::kDvdRwSequential;
}

bool Disc::IsRandomWritable(uint16_t p) {
    return p == profile::kDvdRam || p == profile::kDvdRwRestrictedOverwrite ||
           p == profile::kDvdPlusRw;
}

// Any profile not matched below, DVD-ROM and no medium included, gets the single-layer figure.
uint32_t Disc::DefaultCapacity(uint16_t p) {
    if (IsCd(p)) return 359847;           // 79:59:72 less the two-second offset
    if (p == profile::kDvdRDualLayerSequential) return 4171712;
    if (p == profile::kDvdRam) return 2236704;
    return 2295104;                       // 4.7 GB single layer
}

// Random-writable media get one track covering the whole capacity that is neither open nor
// reserved, so WritableTrackAt never matches on them. Sequential media get one open track at block
// 0 in session 1.
Disc Disc::Blank(uint16_t p) {
    Disc d;
    d.profile_ = p;
    d.capacity_ = DefaultCapacity(p);
    if (IsRandomWritable(p)) {
        Track t;
        t.size = d.capacity_;
        d.tracks_.push_back(t);
    } else {
        d.tracks_.push_back(OpenTrackAt(1, 0));
    }
    return d;
}

Disc Disc::WithData(uint16_t p, const std::vector<uint8_t>& image, bool closed) {
    return WithSessions(p, {{0, image}}, closed);
}

// Each image is padded to whole sectors and written from its start block; a 5000-byte image takes
// 3 sectors, the last holding 904 bytes and then zeros. Random-writable media take only one
// session: a second is rejected because a track already exists.
Disc Disc::WithSessions(uint16_t p, const std::vector<SessionImage>& sessions, bool closed) {
    Disc d;
    d.profile_ = p;
    d.capacity_ = DefaultCapacity(p);
    std::vector<uint8_t> sector(kSectorSize);
    uint32_t end = 0;
    for (const SessionImage& s : sessions) {
        if (s.start < end || (IsRandomWritable(p) && d.tracks_.size() == 1))
            throw std::invalid_argument("sessions must follow one another");
        const uint32_t n = static_cast<uint32_t>((s.image.size() + kSectorSize - 1) / kSectorSize);
        for (uint32_t i = 0; i < n; ++i) {
            const size_t from = size_t(i) * kSectorSize;
            const size_t len = std::min<size_t>(kSectorSize, s.image.size() - from);
            std::fill(sector.begin(), sector.end(), 0);
            std::memcpy(sector.data(), s.image.data() + from, len);
            d.WriteSector(s.start + i, sector.data());
        }
        end = s.start + n;
        // Capacity grows when the images run past the profile's default.
        d.capacity_ = std::max(d.capacity_, end);
        Track t;
        // There is one track per session, so the session number is the track count so far plus
        // one.
        t.session = uint8_t(d.tracks_.size() + 1);
        t.start = s.start;
        t.written = n;
        t.size = IsRandomWritable(p) ? d.capacity_ : n;
        d.tracks_.push_back(t);
    }
    if (IsRandomWritable(p)) return d;
    if (!IsWritable(p) || closed) {
        d.closed_ = true;
    } else {
        // One CD-R session of 3 sectors at block 0 leaves an open track in session 2 at 3 + 11400
        // = 11403. DVDs get no gap.
        const uint32_t gap = IsCd(p) ? (sessions.size() == 1 ? kCdFirstSessionGap : kCdLaterSessionGap) : 0;
        d.tracks_.push_back(OpenTrackAt(uint8_t(sessions.size() + 1), end + gap));
    }
    return d;
}

Disc Disc::FromImageFile(const std::string& path, uint16_t p, bool closed) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open the image file " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read the image file " + path);
    return WithData(p, bytes, closed);
}

// The highest session number on any track, or 0 when there are no tracks.
uint8_t Disc::SessionCount() const {
    uint8_t n = 0;
    for (const Track& t : tracks_) n = std::max(n, t.session);
    return n;
}

// The last session counts as open while it has an open track or a reserved track not yet filled.
bool Disc::LastSessionOpen() const {
    const uint8_t last = SessionCount();
    for (const Track& t : tracks_)
        if (t.session == last && (t.open || (t.reserved && t.written < t.size))) return true;
    return false;
}

uint8_t Disc::CompleteSessionCount() const {
    const uint8_t n = SessionCount();
    return LastSessionOpen() ? uint8_t(n - 1) : n;
}

// DVD-RAM always reports Other. Empty needs nothing recorded and no reservation. A closed disc, or
// random-writable media holding data, is Complete.
DiscStatus Disc::Status() const {
    if (profile_ == profile::kDvdRam) return DiscStatus::Other;
    if (RecordedEnd() == 0 && !std::any_of(tracks_.begin(), tracks_.end(),
                                           [](const Track& t) { return t.reserved; }))
        return DiscStatus::Empty;
    if (closed_ || IsRandomWritable(profile_)) return DiscStatus::Complete;
    return DiscStatus::Incomplete;
}

uint32_t Disc::RecordedEnd() const {
    uint32_t end = 0;
    for (const Track& t : tracks_)
        if (t.written) end = std::max(end, t.start + t.written);
    return end;
}

// Only the exact next writable address of an open track, or of a reserved track with room left,
// matches. Any other address gets nullptr.
Track* Disc::WritableTrackAt(uint32_t lba) {
    for (Track& t : tracks_) {
        if (t.open && lba == t.NextWritable()) return &t;
        if (t.reserved && t.written < t.size && lba == t.NextWritable()) return &t;
    }
    return nullptr;
}

Track* Disc::OpenTrack() {
    for (Track& t : tracks_)
        if (t.open) return &t;
    return nullptr;
}

// A write replaces the whole 2048-byte sector, so data must hold at least that many bytes.
void Disc::WriteSector(uint32_t lba, const uint8_t* data) {
    sectors_[lba].assign(data, data + kSectorSize);
}

void Disc::ReadSector(uint32_t lba, uint8_t* out) const {
    auto it = sectors_.find(lba);
    if (it == sectors_.end())
        std::memset(out, 0, kSectorSize);
    else
        std::memcpy(out, it->second.data(), kSectorSize);
}

// Nothing happens without an open track or when it is blank. Otherwise it keeps its written size,
// and a new open track of the same session starts right after it.
void Disc::CloseTrack() {
    Track* t = OpenTrack();
    if (!t || t->Blank()) return;
    t->open = false;
    t->size = t->written;
    tracks_.push_back(OpenTrackAt(t->session, t->start + t->size));
}

void Disc::CloseSession(bool nextAllowed) {
    // Closing the track first fixes the session's last data track. The fresh open track that
    // CloseTrack adds is then the one erase_if removes.
    CloseTrack();
    const uint8_t session = SessionCount();
    // The blank track that would have come next goes with the session.
    std::erase_if(tracks_, [](const Track& t) { return t.open; });
    for (Track& t : tracks_)
        if (t.reserved) t.size = std::max(t.written, uint32_t(1)), t.reserved = false;
    if (!nextAllowed) {
        closed_ = true;
        return;
    }
    const uint32_t gap = IsCd(profile_) ? (session == 1 ? kCdFirstSessionGap : kCdLaterSessionGap) : 0;
    // The next session starts after the recorded end plus the gap chosen by whether this was
    // session 1 or a later one.
    tracks_.push_back(OpenTrackAt(uint8_t(session + 1), RecordedEnd() + gap));
}

// Only a blank open track can be reserved, for a nonzero size that ends within capacity. The
// 64-bit sum keeps a huge count from wrapping past the check. On success a new open track in the
// same session follows the reserved one.
bool Disc::Reserve(uint32_t blocks) {
    Track* t = OpenTrack();
    if (!t || !t->Blank() || blocks == 0 || t->start + uint64_t(blocks) > capacity_) return false;
    t->open = false;
    t->reserved = true;
    t->size = blocks;
    tracks_.push_back(OpenTrackAt(t->session, t->start + blocks));
    return true;
}

void Disc::Erase() {
    // Capacity is saved because Blank would reset it to the profile default and lose a SetCapacity
    // value.
    const uint32_t capacity = capacity_;
    uint16_t p = profile_;
    // A fully blanked DVD-RW comes back in sequential recording mode.
    if (p == profile::kDvdRwRestrictedOverwrite) p = profile::kDvdRwSequential;
    *this = Blank(p);
    capacity_ = capacity;
}

// The front track's written count becomes the highest offset reached, holes not counted: with
// start 0, lba 10 and 5 blocks it becomes at least 15.
void Disc::NoteRandomWrite(uint32_t lba, uint32_t blocks) {
    if (tracks_.empty()) return;
    Track& t = tracks_.front();
    t.written = std::max(t.written, lba + blocks - t.start);
}

// Unrecorded sectors below the recorded end come out as zeros.
std::vector<uint8_t> Disc::ImageBytes() const {
    const uint32_t end = RecordedEnd();
    std::vector<uint8_t> out(size_t(end) * kSectorSize);
    for (uint32_t i = 0; i < end; ++i) ReadSector(i, out.data() + size_t(i) * kSectorSize);
    return out;
}

void Disc::ExportImage(const std::string& path) const {
    const std::vector<uint8_t> bytes = ImageBytes();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create the image file " + path);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // flush also reports a failed write, since write itself is not checked.
    if (!out.flush()) throw std::runtime_error("cannot write the image file " + path);
}

}  // namespace sim
