#pragma once
// A medium in the simulated drive, as data: its profile, what can be done to
// it, its tracks grouped in sessions, and a sparse store of 2048-byte
// sectors. The drive's commands read and change it; tests build one with the
// factories below or from an image file.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

constexpr uint32_t kSectorSize = 2048;

// Profile numbers of the multimedia command standard.
namespace profile {
constexpr uint16_t kNone = 0x0000;
constexpr uint16_t kCdRom = 0x0008;
constexpr uint16_t kCdR = 0x0009;
constexpr uint16_t kCdRw = 0x000A;
constexpr uint16_t kDvdRom = 0x0010;
constexpr uint16_t kDvdRSequential = 0x0011;
constexpr uint16_t kDvdRam = 0x0012;
constexpr uint16_t kDvdRwRestrictedOverwrite = 0x0013;
constexpr uint16_t kDvdRwSequential = 0x0014;
constexpr uint16_t kDvdRDualLayerSequential = 0x0015;
constexpr uint16_t kDvdPlusRw = 0x001A;
}  // namespace profile

struct Track {
    uint8_t session = 1;
    uint32_t start = 0;      // first block
    uint32_t size = 0;       // blocks; for the open track, what was written so far
    uint32_t written = 0;    // blocks recorded from start on
    bool reserved = false;   // fixed size from RESERVE TRACK, may still take writes
    bool open = false;       // the incomplete track at the end: takes writes, grows

    uint32_t NextWritable() const { return start + written; }
    bool Blank() const { return written == 0; }
};

enum class DiscStatus : uint8_t { Empty = 0, Incomplete = 1, Complete = 2, Other = 3 };

class Disc {
public:
    // What kind of medium a profile names.
    static bool IsCd(uint16_t p);
    static bool IsDvd(uint16_t p);
    static bool IsWritable(uint16_t p);    // recordable or rewritable
    static bool IsErasable(uint16_t p);    // BLANK applies
    static bool IsRandomWritable(uint16_t p);
    static uint32_t DefaultCapacity(uint16_t p);

    // A recordable or rewritable medium with nothing on it.
    static Disc Blank(uint16_t p);
    // A disc holding image as one closed session of one data track. Pressed
    // profiles (CD-ROM, DVD-ROM) are complete; recordable ones are left
    // appendable unless closed is set. image is padded to whole sectors.
    static Disc WithData(uint16_t p, const std::vector<uint8_t>& image, bool closed = true);
    // The same from an image file; throws std::runtime_error naming the file
    // when it can't be read.
    static Disc FromImageFile(const std::string& path, uint16_t p = profile::kCdRom, bool closed = true);
    // One session of a disc of several: an image and the block it starts at.
    struct SessionImage {
        uint32_t start = 0;
        std::vector<uint8_t> image;
    };
    // A disc whose sessions, complete and one data track each, hold these
    // images in order; each must start after the end of the one before
    // (throws std::invalid_argument otherwise). A recordable disc takes a
    // further session after the usual gap unless closed is set.
    static Disc WithSessions(uint16_t p, const std::vector<SessionImage>& sessions, bool closed = false);

    uint16_t Profile() const { return profile_; }
    uint32_t Capacity() const { return capacity_; }
    void SetCapacity(uint32_t blocks) { capacity_ = blocks; }

    const std::vector<Track>& Tracks() const { return tracks_; }
    std::vector<Track>& Tracks() { return tracks_; }
    // Sessions: the number of the last one (an open session counts), and
    // whether the last is still open.
    uint8_t SessionCount() const;
    uint8_t CompleteSessionCount() const;
    bool LastSessionOpen() const;
    DiscStatus Status() const;
    bool Closed() const { return closed_; }

    // One past the highest block recorded, 0 for none.
    uint32_t RecordedEnd() const;
    // The track a write at lba may go to on sequential media, or nullptr.
    Track* WritableTrackAt(uint32_t lba);
    // The incomplete track that starts the next write, opened when the disc
    // takes one; nullptr on a closed disc or random-access media.
    Track* OpenTrack();

    // Sectors: unrecorded ones read as zeros.
    void WriteSector(uint32_t lba, const uint8_t* data);
    void ReadSector(uint32_t lba, uint8_t* out) const;
    bool Recorded(uint32_t lba) const { return sectors_.count(lba) != 0; }
    size_t StoredSectors() const { return sectors_.size(); }

    // Changes the drive's commands make.
    void CloseTrack();                  // the open track takes its written size
    void CloseSession(bool nextAllowed);
    bool Reserve(uint32_t blocks);      // false when it doesn't fit
    void Erase();                       // back to blank
    void NoteRandomWrite(uint32_t lba, uint32_t blocks);

    // Sectors 0 to RecordedEnd() - 1 as an image file; throws on failure.
    void ExportImage(const std::string& path) const;
    std::vector<uint8_t> ImageBytes() const;

private:
    uint16_t profile_ = profile::kNone;
    uint32_t capacity_ = 0;
    bool closed_ = false;  // no further session may start
    std::vector<Track> tracks_;
    std::map<uint32_t, std::vector<uint8_t>> sectors_;
};

}  // namespace sim
