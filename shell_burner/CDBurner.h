#pragma once
// TCDBurner: the component over the shell's CD-burning service. It finds the
// staging folder and the recorder, reports the staged size, empties the
// staging folder, lists files to be copied into it, and runs a burn on its
// own thread, reporting back on the main thread through OnBurnDone.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Classes.h"
#include "runtime/Threads.h"
#include "shell/ShellApi.h"

using shell::ICDBurn;

// A window that owns components; the parent of the shell's dialogs.
class TForm : public rt::TComponent {
public:
    using rt::TComponent::TComponent;
    virtual shell::HWND Handle() = 0;
};

// iResult: 0 the burn ran to its end, -1 a burn was refused, 1 it failed,
// 2 the user cancelled it (the reason is in LastError for all but 0).
using TBurnDoneEvent = std::function<void(int iResult)>;

class TCDBurner;

class TBurnThread : public rt::TThread {
public:
    TBurnThread(TCDBurner* burner, shell::HWND owner, rt::TStringList files);
    ~TBurnThread() override;

protected:
    void Execute() override;

private:
    TCDBurner* burner_;
    shell::HWND owner_;
    rt::TStringList files_;
};

class TCDBurner : public rt::TComponent {
public:
    // Raises rt::Exception unless the owner is a form. Runs on the main thread.
    explicit TCDBurner(rt::TComponent* owner);
    // Waits for a burn run that has not ended: the owner must let it end, or
    // shut the main dispatcher down first, before freeing the burner.
    ~TCDBurner() override;

    bool IsBurning() const { return FIsBurning.load(); }
    bool Equipped() const { return FEquipped; }
    const std::string& LastError() const { return FLastError; }
    std::string BurnerDrive() const { return FEquipped ? FBurnerDrive : std::string(); }
    const std::string& BurnArea() const { return FBurnArea; }
    // The listed bytes plus the staging folder's tree, walked afresh.
    int64_t BurnSize() const;

    TBurnDoneEvent OnBurnDone;

    void StartBurn();
    bool AddFile(const std::string& path);
    bool AddFolder(const std::string& path);
    bool ClearFiles();

    // The copy pass of a burn run: each listed file into the staging folder,
    // never replacing what is there.
    void CopyFilesToBurnArea(const rt::TStringList& files);

private:
    friend class TBurnThread;
    // On the main thread, at the end of a run.
    void HandBack(int result, const std::string& reason);
    void ReapThreads();

    std::atomic<int32_t> FCancelCopy{0};
    std::string FLastError;
    std::string FBurnerDrive;
    std::string FBurnArea;
    bool FEquipped = false;
    std::unique_ptr<ICDBurn> FBurnService;
    std::atomic<bool> FIsBurning{false};
    rt::TStringList FFileList;
    int64_t FListedSize = 0;
    TForm* FForm = nullptr;
    // Burn threads not yet joined; a running one is never joined from the
    // main thread while it may wait on a call to it.
    std::vector<std::unique_ptr<TBurnThread>> FThreads;
};

// The progress routine of the burn run's file copies: always goes on.
uint32_t CopyProgress(int64_t totalBytes, int64_t transferred);
// Bytes of a folder tree (links not followed, folders counting 0); 0 for an
// empty path or a missing folder.
int64_t GetFolderSize(const std::string& path);
// Removes everything inside a folder (links themselves, never what they point
// to) and returns the count of entries that could not be removed. Raises
// rt::Exception for an empty path or a missing folder.
int32_t EmptyFolder(const std::string& path);
