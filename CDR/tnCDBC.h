#pragma once
// The burner component: collects files and folders into the image tree, lays
// the tree out as an ISO 9660 image with a Joliet tree and writes it.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CDR/tnDrvLib.h"
#include "CDR/tnISOLib.h"
#include "win32/FileSearch.h"
#include "runtime/Classes.h"
#include "runtime/DateTime.h"
#include "runtime/Threads.h"

using TAddFileEvent = std::function<void(rt::TObject* Sender, const std::string& FullPath,
                                         std::string& LongFileName, std::string& ShortFileName,
                                         rt::TDateTime& DateTime, int32_t Attr, int64_t FileSize,
                                         bool& Skip)>;
using TAddDirEvent = std::function<void(rt::TObject* Sender, std::string& LongName,
                                        std::string& ShortName, bool& Skip)>;
using TWriteDoneEvent = std::function<void(rt::TObject* Sender, uint8_t ErrorCode)>;

// ErrorCode values of OnWriteDone.
constexpr uint8_t kWriteDone = 0;
constexpr uint8_t kWriteStopped = 1;
constexpr uint8_t kWriteSourceFailed = 2;
constexpr uint8_t kWriteImageFailed = 3;   // the image file could not be created or written
constexpr uint8_t kWriteDiscFailed = 48;

class TCacheThread;
class TThWrite;
struct TImageOut;

// The threads of a threaded write, held by the burner as its last member: the
// cache until the writer takes it, then the writer, which owns the cache. Its
// destructor stops the cache and joins the writer before the burner's fields go.
struct TWriteThreads {
    TWriteThreads();
    ~TWriteThreads();
    TWriteThreads(const TWriteThreads&) = delete;
    TWriteThreads& operator=(const TWriteThreads&) = delete;
    // Stops the cache and joins the writer, raising no OnWriteDone.
    void End();
    std::unique_ptr<TCacheThread> Cache;
    std::unique_ptr<TThWrite> Writer;
    std::atomic<bool> Destroying{false};  // the burner is going: no OnWriteDone
};

struct TImportRecord;

class TTarnelBurner : public TSCSIDevice {
public:
    explicit TTarnelBurner(rt::TComponent* owner);
    ~TTarnelBurner() override;

    // ---- published settings ----
    bool ReplaceFile = false;
    bool FinalizeTrack = false;
    bool PerformOPC = false;
    std::string IdVolume;
    std::string IdSystem;
    std::string IdVolumeSet;
    std::string IdPublisher;
    std::string IdPreparer;
    std::string IdApplication;
    std::string FileCopyright;
    std::string FileAbstarct;
    std::string FileBibliographic;
    rt::TDateTime DateCreation = 0;
    rt::TDateTime DateModification = 0;
    rt::TDateTime DateEffective = 0;
    rt::TDateTime DateExpiration = 0;
    int32_t CacheSize() const { return FCacheSize; }
    void SetCacheSize(int32_t Value);
    std::string ISOFileName;
    bool JolietFileSystem = false;
    TAddFileEvent OnAddFile;
    TAddDirEvent OnAddDir;
    TWriteDoneEvent OnWriteDone;
    rt::TNotifyEvent OnFinalizingTrack;
    // The previous session that a disc layout imports first: 0 none, 255
    // the last complete session, else its number (the low byte counts).
    uint16_t FImportSession = 0;

    // ---- shared fields ----
    rt::TMemoryStream FHeader;
    int32_t FFileSectors = 0;
    uint32_t FStartSector = 0;
    int32_t FPrimaryPos = 0;
    int32_t FPrimaryCopyPos = 0;
    int32_t FBootRecordPos = 0;
    int32_t FJolietDescPos = 0;
    int32_t FTerminatorPos = 0;
    int32_t FPathTableLPos = 0;
    int32_t FPathTableSize = 0;
    int32_t FPathTableMPos = 0;
    int32_t FJolietPathTableLPos = 0;
    int32_t FJolietPathTableSize = 0;
    int32_t FJolietPathTableMPos = 0;
    int32_t FDirAreaPos = 0;
    int32_t FDirAreaSize = 0;
    int32_t FJolietDirAreaPos = 0;
    int32_t FJolietDirAreaSize = 0;
    int32_t FFirstFilePos = 0;
    int32_t FEndSector = 0;
    TDEntry* FRoot = nullptr;
    int64_t FSectorsToWrite = 0;
    int64_t FTotalFileBytes = 0;
    std::atomic<int64_t> FBytesWritten{0};
    // The source file named in the error line; shared with the writer thread.
    std::string CurrentFile() const;
    void SetCurrentFile(const std::string& s);

    // ---- image tree ----
    bool InitTree();
    bool ClearAll();
    void NewDirEntry(TDEntry*& D);
    void NewFileEntry(TFEntry*& F);
    int32_t DirCount() const;
    int32_t FileCount() const;
    TDEntry* FindDir(const std::string& Path) const;
    // The first entry of Dir's list whose stored long name is LongName,
    // case ignored (ASCII); nullptr when none is.
    TFEntry* FindEntry(TDEntry* Dir, const std::string& LongName) const;
    TDEntry* AddDirEntry(TDEntry* Parent, const w32::TSearchRec& SR);
    bool AddFileEntry(TDEntry* Dir, const w32::TSearchRec& SR, const std::string& FullPath,
                      int32_t Extent);
    TDEntry* MakeDir(TDEntry* Parent, const std::string& Name, int32_t Attr);
    void ForceDir(const std::string& Path);
    uint8_t AddFile(const std::string& DestPath, const std::string& FileName, bool CreatePath);
    int32_t AddDir(TDEntry* Dir, const std::string& SourcePath, const std::string& Mask,
                   int32_t Attr, bool Recursive, bool CreatePath);

    // ---- layout ----
    // Raises rt::Exception, before any header byte is written, for a record
    // or path-table entry that outgrows its length byte and for an image
    // that would reach 2^31 bytes.
    bool PrepareImage(bool ToFile, TDEntry* ImportDir);
    bool GetNextWritableAddress();
    int32_t PathTableSize();
    int32_t JolietPathTableSize();
    int32_t SizeDirRecords();
    int32_t SizeJolietDirRecords();
    int32_t AssignDirExtents(TDEntry* Dir, int32_t Counter);
    void AssignExtents();

    // ---- session import ----
    // Adds the Joliet tree of a session of the disc in the selected drive
    // under Dir (nullptr: the root). True when a Joliet tree was found and
    // read; False for session 0 (nothing is sent) and for a session whose
    // descriptors end before a Joliet one. Raises rt::Exception when the
    // session can't be read or holds no descriptors, for a name of more
    // than 64 characters, and (EConvertError) for a recording date that is
    // no date; what was added before stays.
    bool ImportSession(uint8_t Session, TDEntry* Dir);
    // Adds the entries of the disc directory whose records start at sector
    // Extent and span Size bytes to Dir, and those of its subdirectories.
    // True when at least one entry was met.
    bool ImportDirectory(int32_t Extent, int32_t Size, TDEntry* Dir);
    // Joliet escape sequence level: 1 ("%/@") for names within the Basic
    // Multilingual Plane, 3 ("%/E") when a name holds a surrogate pair.
    uint8_t FJolietLevel = 1;

    // ---- ISO 9660 and Joliet structures (each appends to FHeader) ----
    void WritePrimaryDescriptor();
    void WriteJolietDescriptor();
    void WriteTerminator();
    void WritePathTable(int32_t DirAreaSector, bool BigEndian);
    void WriteJolietPathTable(int32_t DirAreaSector, bool BigEndian);
    void WriteDirRecords(const TDEntry* Dir, int32_t DirAreaSector, int32_t FirstFileSector);
    void WriteJolietDirRecords(const TDEntry* Dir, int32_t DirAreaSector, int32_t FirstFileSector);
    void WriteAllDirRecords(int32_t DirAreaSector, int32_t FirstFileSector);
    void WriteAllJolietDirRecords(int32_t DirAreaSector, int32_t FirstFileSector);

    // ---- image writer ----
    // Synchronous: writes the whole image and returns 1, raising rt::Exception
    // on failure. Threaded: returns -1; OnWriteDone reports the end.
    int32_t WriteImage(const std::string& FileName, bool Synchronous);
    // Lays the image out for the disc in the selected drive (PrepareImage
    // with ToFile false) and starts the threaded write onto it; returns -1,
    // and OnWriteDone reports the end as for an image file. Raises
    // rt::Exception with the reason, before anything is laid out or sent,
    // unless a transport is loaded, a drive is selected and neither an erase
    // nor a write runs.
    int32_t WriteDisc(TDEntry* ImportDir = nullptr);
    bool StartWriter(bool ToFile);
    // The file-copy steps of the synchronous path, appending to ImageFd in
    // whole blocks gathered in Out.
    void AppendAllFiles(int ImageFd);
    void AppendDirFiles(TFEntry* Head, TImageOut& Out);
    // One image at a time in the program: true from a threaded WriteImage
    // until its threads are done (OnWriteDone has returned).
    bool WriteRunning() const;
    // Raises rt::Exception naming What while a write runs. With
    // AllowInWriteDone the call passes inside the OnWriteDone handler, where
    // the cache has ended and the writer takes no more blocks.
    void CheckNoWriteRunning(const char* What, bool AllowInWriteDone = false) const;

protected:
    // Stops a running write and joins its threads, with no OnWriteDone. A
    // derived class whose overrides the writer calls runs this in its own
    // destructor, before its members go.
    void EndWriteThreads() { FWrite.End(); }

private:
    struct TImportState;
    bool ImportDirectoryAt(TImportState& State, int32_t Extent, int64_t Size, TDEntry* Dir,
                           int Depth);
    // An entry of a previous session's directory: its search record (the
    // name as the disc holds it) and its place on the disc, 0 for none.
    struct TDiscEntry {
        w32::TSearchRec SR;
        int32_t Extent = 0;
    };
    // Carries the entries of one disc directory into Dir: each meets the
    // tree's entry that stands for it, or lands under its own name. Returns,
    // for each entry that is a directory, the directory of the tree that
    // takes its contents (nullptr for files).
    std::vector<TDEntry*> ImportEntries(TDEntry* Dir, const std::vector<TDiscEntry>& Disc);
    // Reads the records of one disc directory into Entries, and for each
    // entry that is a directory its record into Dirs (at the entry's place).
    void ReadDirectory(TImportState& State, int32_t Extent, int64_t Sectors, int64_t Left, TDEntry* Dir,
                       int Depth, std::vector<TDiscEntry>& Entries, std::vector<TImportRecord>& Dirs,
                       bool& Result);
    // A new directory in Parent under the lookup key Key, named after
    // ShortName and the name SR came as.
    TDEntry* NewSubDir(TDEntry* Parent, const std::string& Key, const std::string& ShortName,
                       const w32::TSearchRec& SR);
    // Brings Dir's list into SortEntryList's order.
    void SortList(TDEntry* Dir);

    // One folder of AddDir; Way holds (device, inode) of the folders above.
    int32_t ScanFolder(TDEntry* Dir, const std::string& SourcePath, const std::string& Mask,
                       int32_t Attr, bool Recursive,
                       std::vector<std::pair<uint64_t, uint64_t>>& Way);

    friend class TThWrite;
    int32_t WriteImageFile(const std::string& FileName);
    void JoinWriter();
    // Raises rt::Exception unless FHeader is the header of the current layout.
    void CheckHeader() const;
    // The threaded write: the cache, then the writer once it is primed.
    void StartThreadedWrite(bool ToFile);

    int32_t FCacheSize = 0;
    mutable std::mutex currentFileMutex_;
    std::string FCurrentFile;
    TWriteThreads FWrite;  // keep last: joined before the fields above are destroyed
};

// The writer thread of a threaded write: takes the cache's blocks and writes
// them into the image file or onto the disc in the burner's drive. Owned by
// the burner, joined before the next write.
class TThWrite : public rt::TThread {
public:
    // Created suspended; takes the cache over.
    TThWrite(TTarnelBurner* Burner, std::unique_ptr<TCacheThread> Cache, bool ToFile);
    ~TThWrite() override;

    int32_t FSectors = 0;  // FEndSector - FStartSector at the start
    bool FToFile = true;   // true: the image file ISOFileName; false: the disc

    // Asks the cache to stop (the burner is going).
    void StopCache();

protected:
    void Execute() override;

private:
    // Hands the cache's blocks to Put in order, until the end of data or
    // until Put answers false.
    void DrainCache(const std::function<bool(uint8_t* Data, int32_t n)>& Put);
    void WriteBlocks(int Fd, bool& ImageFailed, int64_t& Written);
    bool FailImage();
    void Complete(bool ImageFailed);

    // The disc: preparation of the drive, the blocks, the end steps.
    void PrepareDisc();
    void WriteDiscBlocks();
    // One block of n bytes at the next sector; false when the write failed.
    bool WriteDiscBlock(uint8_t* Data, int32_t n);
    void FinishDisc();
    void FinalizingTrack();

    // Blocks until the next buffer query; no query once one failed.
    int32_t FBufferCountdown = 5;
    uint32_t FSectorCounter = 0;  // sectors written from FStartSector on
    DiscType FDiscType = 0;       // the disc type found at the start
    std::exception_ptr FHandlerError;  // from OnFinalizingTrack, raised at the end

    TTarnelBurner* FBurner;
    std::string FFileName;
    std::mutex FCacheMutex;  // guards FCache against StopCache while it is released
    std::unique_ptr<TCacheThread> FCache;
};

// One directory record of a previous session.
struct TImportRecord {
    uint32_t Extent = 0;    // first sector, as stored
    uint32_t Size = 0;      // data length in bytes, as stored
    uint8_t Date[6] = {};   // years since 1900, month, day, hour, minute, second
    uint8_t Flags = 0;      // bit 0 hidden, bit 1 directory
    std::string Name;       // JolietNameToAnsi of the identifier
    size_t Units = 0;       // UTF-16 units of the name
    bool Directory() const { return Flags & 2; }
    bool Hidden() const { return Flags & 1; }
    // The records that name the directory itself or its parent, and empty names.
    bool Self() const { return Name.empty() || Name == "." || Name == ".."; }
};
// Reads the directory record at Offset of Sector, whose records end at
// Limit (at most 2048). Returns the offset after it, or 0 when the sector
// holds no more records: a zero length byte, or a record that would run past
// Limit or is shorter than its own fields.
int ReadDirRecord(const uint8_t* Sector, int Offset, int Limit, TImportRecord& R);
// Where a session starts and the disc ends, from a READ TOC reply (format
// 0, MSF) asked for Track: false unless the reply holds at least one
// descriptor, the first is Track's and its start lies in the disc.
// DiscEnd is the lead-out's start, or kMaxImportSector when the reply was cut
// before it.
constexpr int32_t kMaxImportSector = 1 << 20;  // an image stays below 2^31 bytes
bool SessionFromTOC(const uint8_t* Reply, int Length, uint8_t Track, int32_t& Start,
                    int32_t& DiscEnd);

// An entry of one folder as the import meets it: a disc entry by its name
// as read, a tree entry by the name it came as.
struct TMeetName {
    std::string Name;
    bool Dir = false;
};
// Which tree entry each entry of one disc folder is: the index into Tree,
// or -1 where the names leave any doubt. A disc entry is a tree entry of
// its kind only when this system could have written its name for that
// entry's source, no other open disc entry could be that source, and no
// other tree entry could have that name. A name written as it came, or cut
// with its own tail, is met first.
std::vector<int> MeetDiscEntries(const std::vector<TMeetName>& Disc, const std::vector<TMeetName>& Tree);

// Plain routines of the unit.
// The name of a Joliet directory record (record bytes from 0; byte 32 the
// identifier length, the identifier from byte 33) as the tree holds names:
// UTF-8 from UTF-16BE, without the version (";1"; a '.' before it stays);
// NUL, '/', '\' and control characters become '_'.
std::string JolietNameToAnsi(const uint8_t* Record, size_t* Units = nullptr);
std::string DirFullPath(const TDEntry* D);
bool MakeShortName(const std::string& Name, w32::TSearchRec& SR);
TFEntry* LastEntry(TFEntry* F);
int32_t LastPos(const std::string& Sub, const std::string& S);
