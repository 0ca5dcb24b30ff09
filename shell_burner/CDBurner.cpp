/*
 * Implements the burner component. At construction it finds the staging folder and the recorder
 * through the shell service, and it keeps a list of files together with the summed size of the
 * regular ones. A burn runs on a TBurnThread: the thread copies the listed files into the staging
 * folder, asks its own service instance to burn, and sends a result code through Synchronize to
 * HandBack on the main thread, which clears FIsBurning and fires OnBurnDone. FIsBurning is set
 * before the thread starts and is cleared only by HandBack, by a failed start or by a refused
 * Synchronize.
 */
#include "CDBurner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/Exceptions.h"

namespace {

// Lets names be joined by plain concatenation; for example "a/b" becomes "a/b/", while "a/" and an
// empty path stay as they are.
std::string WithSlash(const std::string& path) {
    return path.empty() || path.back() == '/' ? path : path + "/";
}

// stat follows links, so a link to a folder counts as a folder here.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

uint32_t CopyProgress(int64_t, int64_t) { return shell::PROGRESS_CONTINUE; }

// The empty check comes before TreeSize, so a burner without a staging folder reports zero staged
// bytes.
int64_t GetFolderSize(const std::string& path) {
    if (path.empty()) return 0;
    return shell::TreeSize(WithSlash(path));
}

// Each subfolder is emptied first so that its rmdir can succeed. A failure inside it adds to the
// count, and so does the failed rmdir of the subfolder itself: a subfolder holding one undeletable
// file counts 2.
int32_t EmptyFolder(const std::string& path) {
    if (path.empty()) throw rt::Exception("ASSERT FAILED:  Will not EmptyFolder without explicit path.");
    if (!IsFolder(path)) throw rt::Exception("ASSERT FAILED:  Folder not Found");
    const std::string base = WithSlash(path);
    std::vector<shell::TFolderEntry> entries;
    shell::ListFolder(base, entries);
    int32_t count = 0;
    for (const auto& e : entries) {
        const std::string full = base + e.name;
        if (e.isDir) {
            count += EmptyFolder(full);
            if (rmdir(full.c_str()) != 0) ++count;
        } else if (unlink(full.c_str()) != 0) {
            // A failed unlink counts only while the entry still exists; an entry that vanished in
            // the meantime is not counted.
            struct stat st {};
            if (lstat(full.c_str(), &st) == 0) ++count;
        }
    }
    return count;
}

TBurnThread::TBurnThread(TCDBurner* burner, shell::HWND owner, rt::TStringList files)
    : rt::TThread(true), burner_(burner), owner_(owner), files_(std::move(files)) {}

TBurnThread::~TBurnThread() { WaitFor(); }

// The result codes follow TBurnDoneEvent: 0 success, 1 failure, 2 cancelled. Any exception from
// the copy or from the service becomes 1, with its message as the reason.
void TBurnThread::Execute() {
    int result = 0;
    std::string reason;
    try {
        if (burner_->BurnArea().empty()) {
            result = 1;
            reason = "No staging folder was found: nothing was copied or burnt.";
        } else {
            burner_->CopyFilesToBurnArea(files_);
            // This thread's own reference to the service.
            std::string error;
            std::unique_ptr<ICDBurn> service = shell::CoCreateCDBurn(error);
            if (!service) {
                result = 1;
                reason = "No XP Compatible CDR API present" + error;
            } else {
                std::string message;
                const shell::HRESULT hr = service->Burn(owner_, message);
                // The cancel code is tested before the general failure test, so a cancel reports 2
                // instead of 1; an empty message falls back to a fixed text.
                if (hr == shell::E_CANCELLED) {
                    result = 2;
                    reason = message.empty() ? "The burn was cancelled." : message;
                } else if (!shell::SUCCEEDED(hr)) {
                    result = 1;
                    reason = message.empty() ? "The burn failed." : message;
                }
            }
        }
    } catch (const std::exception& e) {
        result = 1;
        reason = e.what();
    }
    // The hand-back follows in every case; refused only while the program ends.
    if (!Synchronize([&] { burner_->HandBack(result, reason); })) burner_->FIsBurning.store(false);
}

// The form check throws before any service is created. A missing service or recorder leaves
// FEquipped false with the reason in FLastError, and StartBurn then refuses. A missing staging
// folder only leaves FBurnArea empty and does not unequip the burner.
TCDBurner::TCDBurner(rt::TComponent* owner) : rt::TComponent(owner) {
    FForm = dynamic_cast<TForm*>(owner);
    if (!FForm) throw rt::Exception("Error: Component must be owned by TForm");
    std::string path;
    if (shell::SHGetSpecialFolderPath(shell::CSIDL_CDBURN_AREA, path)) FBurnArea = WithSlash(path);
    std::string error;
    FBurnService = shell::CoCreateCDBurn(error);
    if (!FBurnService) {
        FLastError = "No XP Compatible CDR API present" + error;
        return;
    }
    bool has = false;
    FBurnService->HasRecordableDrive(has);
    if (!has) {
        FLastError = "No CD Burner was found";
        return;
    }
    std::string drive;
    // A failed drive-letter query leaves the drive empty but still equips the burner.
    if (!shell::SUCCEEDED(FBurnService->GetRecorderDriveLetter(drive))) drive.clear();
    FBurnerDrive = drive;
    FEquipped = true;
}

// Raises the cancel flag that a running copy pass hands to each CopyFileEx, then frees the
// threads, each of which waits for its Execute to return.
TCDBurner::~TCDBurner() {
    FEquipped = false;
    FCancelCopy.store(1);
    FThreads.clear();
}

// The staging folder is walked on every call, so each timer tick that asks for this size rescans
// the tree.
int64_t TCDBurner::BurnSize() const { return FListedSize + GetFolderSize(FBurnArea); }

// Any path that stat accepts is listed, but only regular files add bytes: a folder path is listed
// with size 0. A duplicate path is listed and counted again.
bool TCDBurner::AddFile(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return false;
    FFileList.Add(path);
    FListedSize += S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    return true;
}

// Returns false only when a file directly in this folder is refused; the results of the recursive
// calls for subfolders are not used.
bool TCDBurner::AddFolder(const std::string& path) {
    if (path.empty() || !IsFolder(path)) return false;
    const std::string base = WithSlash(path);
    std::vector<shell::TFolderEntry> entries;
    shell::ListFolder(base, entries);
    bool result = true;
    for (const auto& e : entries) {
        if (e.isDir)
            AddFolder(base + e.name);
        else if (!AddFile(base + e.name))
            result = false;
    }
    return result;
}

// The list and its byte count are cleared even while a burn runs; only the staging folder is left
// alone in that case.
bool TCDBurner::ClearFiles() {
    FFileList.Clear();
    FListedSize = 0;
    if (IsBurning()) {
        FLastError = "Cannot delete staging files while burning!";
        return false;
    }
    // EmptyFolder throws for an empty or missing FBurnArea, so in that case ClearFiles raises
    // rt::Exception instead of returning false.
    const int32_t count = EmptyFolder(FBurnArea);
    if (count > 0) FLastError = "Could not delete " + std::to_string(count) + " files/folders in burn area";
    return count == 0;
}

// Runs on the burn thread. The flag is reset first, so only a cancel raised during this pass can
// stop it. Each file's name is the text after its last '/': "/a/b.txt" is copied to FBurnArea +
// "b.txt", and a path ending in '/' is skipped.
void TCDBurner::CopyFilesToBurnArea(const rt::TStringList& files) {
    FCancelCopy.store(0);
    if (FBurnArea.empty()) return;
    for (const std::string& path : files.Items()) {
        const auto cut = path.find_last_of("/");
        const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
        if (name.empty()) continue;
        // A file that can't be copied (missing, unreadable, present already) is skipped.
        shell::CopyFileEx(path, FBurnArea + name, CopyProgress, &FCancelCopy, shell::COPY_FILE_FAIL_IF_EXISTS);
    }
}

// Frees only threads whose Finished() is true, so a thread that is still running is never joined
// from the main thread here.
void TCDBurner::ReapThreads() {
    for (auto it = FThreads.begin(); it != FThreads.end();) {
        if ((*it)->Finished())
            it = FThreads.erase(it);
        else
            ++it;
    }
}

// FIsBurning is set before Start, so a second call during the run is refused. The thread enters
// FThreads only after Start succeeds; a failed start clears the flag and reports -1 at once.
void TCDBurner::StartBurn() {
    if (!IsBurning() && FEquipped) {
        ReapThreads();
        FIsBurning.store(true);
        auto thread = std::make_unique<TBurnThread>(this, FForm->Handle(), FFileList);
        try {
            thread->Start();
        } catch (const std::exception& e) {
            FIsBurning.store(false);
            FLastError = std::string("The burn could not be started: ") + e.what();
            if (OnBurnDone) OnBurnDone(-1);
            return;
        }
        FThreads.push_back(std::move(thread));
        return;
    }
    // A refusal reports -1 through OnBurnDone at once, with the reason in FLastError.
    FLastError = IsBurning() ? "A burn is running already." : "No CD burner is available.";
    if (OnBurnDone) OnBurnDone(-1);
}

// The flag is cleared before OnBurnDone, so the handler can start another burn. On success
// FLastError keeps whatever text it held before.
void TCDBurner::HandBack(int result, const std::string& reason) {
    FIsBurning.store(false);
    if (result != 0) FLastError = reason;
    if (OnBurnDone) OnBurnDone(result);
}
