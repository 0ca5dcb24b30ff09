#pragma once
// The desktop shell's CD-burning service on Linux: the staging folder, the
// recorder query, the burn (a dialog of ours running xorriso) and the shell's
// copy operation.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace shell {

using HRESULT = int32_t;
// A window that owns the shell's dialogs; nullptr for none.
using HWND = QWidget*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
// The user cancelled the operation.
constexpr HRESULT E_CANCELLED = static_cast<HRESULT>(0x800704C7u);
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }

// ---- Special folders -------------------------------------------------------

constexpr int CSIDL_CDBURN_AREA = 0x3B;

// The file-system path of a special folder, without a trailing '/'. For
// CSIDL_CDBURN_AREA: "CD Burning" under the user's data folder ($XDG_DATA_HOME
// when absolute, else ~/.local/share), made with mode 0700 when missing and
// kept between runs. A folder that resolves to '/' or to the home folder
// itself, or that is not a folder, is refused. Returns false on failure with
// the reason in *error when given.
bool SHGetSpecialFolderPath(int csidl, std::string& path, std::string* error = nullptr);

// ---- Recorders -------------------------------------------------------------

// Device nodes ("/dev/srN") of the drives in a text of the kernel's CD-ROM
// table that can write CD-R, CD-RW, DVD-R or DVD-RAM, in table order.
std::vector<std::string> ParseCdromInfo(const std::string& text);
// The same for a table file; a missing or unreadable table lists none.
std::vector<std::string> ReadRecorders(const std::string& tablePath);

// Checks that a burn target opens for writing: a device node, or a file given
// as "stdio:/path". Returns "" when it does, else a plain explanation.
std::string CheckWritable(const std::string& target);

// ---- The CD-burning service ------------------------------------------------

class ICDBurn {
public:
    virtual ~ICDBurn() = default;
    // The recorder's drive text (its device node).
    virtual HRESULT GetRecorderDriveLetter(std::string& drive) = 0;
    // Runs the CD-writing wizard over the staging folder and waits for it.
    // May be called on any thread: the wizard's window is made on the main
    // thread. Returns S_OK when the disc was written, E_CANCELLED when the
    // user cancelled, else a failure; message gets the reason of a failure or
    // a cancel.
    virtual HRESULT Burn(HWND owner, std::string& message) = 0;
    virtual HRESULT HasRecordableDrive(bool& has) = 0;
};

class ICDBurnFactory {
public:
    virtual ~ICDBurnFactory() = default;
    // A new service object, or nullptr with the reason in error.
    virtual std::unique_ptr<ICDBurn> CreateInstance(std::string& error) = 0;
};

// Creates a service object through the factory in use (thread-safe).
std::unique_ptr<ICDBurn> CoCreateCDBurn(std::string& error);
// Replaces the factory (tests, the screenshot program); nullptr restores the
// xorriso service with the default settings.
void SetCDBurnFactory(ICDBurnFactory* factory);

// The xorriso service's settings; the defaults are those of the program: the
// kernel's table and xorriso on PATH.
struct TXorrisoConfig {
    std::string cdromTable = "/proc/sys/dev/cdrom/info";
    std::string program = "xorriso";  // a name looked up on PATH, or an absolute path
    // When set (tests only): an absolute file path that stands in as the
    // recorder and is written as "stdio:" + target.
    std::string target;
};

class TXorrisoCDBurnFactory : public ICDBurnFactory {
public:
    explicit TXorrisoCDBurnFactory(TXorrisoConfig config) : config_(std::move(config)) {}
    // Fails when the program is not installed.
    std::unique_ptr<ICDBurn> CreateInstance(std::string& error) override;

private:
    TXorrisoConfig config_;
};

// The argument vector of one burn (the program's arguments, not the program).
std::vector<std::string> XorrisoBurnArguments(const std::string& dev, const std::string& volid,
                                              const std::string& stagingFolder);

// ---- Folder walking (never following links) --------------------------------

struct TFolderEntry {
    std::string name;
    bool isDir = false;   // a real folder, not a link to one
    int64_t size = 0;     // 0 for folders
};

// The entries of a folder, "." and ".." left out, hidden names included.
// Returns false when the folder can't be read.
bool ListFolder(const std::string& folder, std::vector<TFolderEntry>& entries);
// Bytes of every file in a folder tree; folders count 0; links are not followed.
int64_t TreeSize(const std::string& folder);
// The absolute path with links, "." and ".." resolved; "" when it doesn't resolve.
std::string RealPath(const std::string& path);

// ---- File copy -------------------------------------------------------------

constexpr uint32_t COPY_FILE_FAIL_IF_EXISTS = 1;
constexpr uint32_t PROGRESS_CONTINUE = 0;
constexpr uint32_t PROGRESS_CANCEL = 1;

// Called after each block with the file's size and the bytes copied so far;
// PROGRESS_CANCEL stops the copy.
using TCopyProgressRoutine = std::function<uint32_t(int64_t totalBytes, int64_t transferred)>;

// Copies one file's bytes, mode and times to `to`. With
// COPY_FILE_FAIL_IF_EXISTS an existing `to` is never replaced; without it the
// copy replaces `to` only once complete. A non-zero *cancel or a cancelling
// progress routine stops the copy and removes what was written. Returns false
// with the reason in *why.
bool CopyFileEx(const std::string& from, const std::string& to, const TCopyProgressRoutine& progress,
                const std::atomic<int32_t>* cancel, uint32_t flags, std::string* why = nullptr);

// ---- The copy operation ----------------------------------------------------

constexpr unsigned FO_COPY = 2;
constexpr unsigned FOF_FILESONLY = 0x80;

struct SHFILEOPSTRUCT {
    HWND hwnd = nullptr;
    unsigned wFunc = FO_COPY;
    std::vector<std::string> pFrom;  // full paths of the items
    std::string pTo;                 // destination folder
    unsigned fFlags = 0;
    bool fAnyOperationsAborted = false;
};

// The answers of "Confirm File Replace": YesToAll replaces this item and
// every later one of the same operation without asking again.
enum class TReplaceAnswer { Yes, YesToAll, No, Cancel };

// Where a copy operation stands.
struct TCopyProgress {
    std::string file;         // the file being copied
    int64_t fileBytes = 0;    // its size
    int64_t fileCopied = 0;   // its bytes copied so far: 0 as it starts
    int filesDone = 0;        // files (and links) of the operation done
    int files = 0;
    int64_t bytesDone = 0;    // bytes of the operation copied so far
    int64_t bytes = 0;
};

// The shell's own dialogs during a copy. The defaults ask and report in
// message boxes; the default progress (an empty member) is the operation's
// progress window, which keeps every window of the program answering.
struct TFileOperationUI {
    std::function<TReplaceAnswer(const std::string& existing)> confirmReplace;
    std::function<void(const std::string& message)> reportError;
    // Called as each file starts and after each block of it; true cancels
    // the operation within that block.
    std::function<bool(const TCopyProgress& progress)> progress;
};
// Replaces the dialogs (tests); an empty member keeps its default.
void SetFileOperationUI(const TFileOperationUI& ui);
void ResetFileOperationUI();

// Copies every item of pFrom, folders with their whole tree, into pTo, and
// shows its progress window (files and bytes, and a Cancel) while it runs.
// The progress window belongs to hwnd: it stays above that window and is a
// window of its own, which blocks nothing. Asks before replacing an existing
// file (Yes, Yes to All, No, Cancel); Cancel there or in the progress window
// ends the operation, removes the file being written and sets
// fAnyOperationsAborted. A folder is never copied into itself or below
// itself, nor an item onto itself. Returns 0 when everything was copied.
// Runs on the main thread.
int SHFileOperation(SHFILEOPSTRUCT& op);

// Cancels every copy operation running for this owner window, as Cancel in
// its progress window does: the file being written is removed, the files
// copied whole stay, and the operation returns before its next file. For an
// owner that closes while its copy runs; call it on the main thread.
void AbortFileOperations(HWND owner);

}  // namespace shell
