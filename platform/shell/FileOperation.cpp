// The shell's copy operation: recursive copy that asks before replacing and
// shows its progress.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/ShellApi.h"

namespace shell {

namespace {

QString Q(const std::string& s) { return QString::fromLocal8Bit(s.c_str()); }

// Asks over the owner; Esc and the close box answer Cancel.
TReplaceAnswer AskReplace(const std::string& existing, QWidget* owner) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm File Replace"),
                    QStringLiteral("The destination already contains \"%1\".\nDo you want to replace it?")
                        .arg(Q(existing)),
                    QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::Cancel, owner);
    box.setObjectName(QStringLiteral("ConfirmFileReplace"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
        case QMessageBox::Yes: return TReplaceAnswer::Yes;
        case QMessageBox::YesToAll: return TReplaceAnswer::YesToAll;
        case QMessageBox::No: return TReplaceAnswer::No;
        default: return TReplaceAnswer::Cancel;
    }
}

void ShowError(const std::string& message, QWidget* owner) {
    QMessageBox::warning(owner, QStringLiteral("Error Copying File or Folder"), Q(message));
}

// What tests put in place of the dialogs; an empty member keeps the default.
std::mutex uiMutex;
// Copied out by UI() at the start of each operation, so a change made during a copy applies to the
// next one.
TFileOperationUI currentUI;

TFileOperationUI UI() {
    std::lock_guard<std::mutex> lock(uiMutex);
    return currentUI;
}

// C-locale text with one decimal, on powers of 1024 as QLocale's traditional format gives, e.g.
// 1536 bytes as "1.5 KB".
QString Bytes(int64_t n) { return QLocale::c().formattedDataSize(n, 1, QLocale::DataSizeTraditionalFormat); }

// The operation's progress window. The copy runs on the main thread: each
// update lets the program's windows paint and answer, at most every few
// milliseconds so that small blocks stay cheap. It appears once the copy has
// taken a moment; Cancel, Esc and its close box cancel the operation.
class TProgressWindow : public QDialog {
public:
    explicit TProgressWindow(QWidget* owner) : QDialog(owner) {
        setObjectName(QStringLiteral("FileOperationProgress"));
        setWindowTitle(QStringLiteral("Copying..."));
        auto* layout = new QVBoxLayout(this);
        file_ = new QLabel(this);
        file_->setObjectName(QStringLiteral("file"));
        file_->setTextFormat(Qt::PlainText);
        file_->setFixedWidth(kTextWidth);
        bar_ = new QProgressBar(this);
        bar_->setObjectName(QStringLiteral("bar"));
        bar_->setRange(0, 1000);
        counts_ = new QLabel(this);
        counts_->setObjectName(QStringLiteral("counts"));
        cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
        cancel_->setObjectName(QStringLiteral("cancelButton"));
        auto* row = new QHBoxLayout;
        row->addStretch();
        row->addWidget(cancel_);
        layout->addWidget(file_);
        layout->addWidget(bar_);
        layout->addWidget(counts_);
        layout->addLayout(row);
        connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
        clock_.start();
    }

    // Shows where the copy stands; true once the user has cancelled.
    bool Update(const TCopyProgress& p) {
        if (cancelled_) return true;
        if (sinceEvents_.isValid() && sinceEvents_.elapsed() < kEventsEveryMs) return false;
        const QString name = Q(p.file.substr(p.file.find_last_of('/') + 1));
        file_->setText(fontMetrics().elidedText(QStringLiteral("Copying \"%1\"").arg(name), Qt::ElideMiddle,
                                                kTextWidth));
        bar_->setValue(p.bytes > 0 ? static_cast<int>(p.bytesDone * 1000 / p.bytes) : 0);
        counts_->setText(QStringLiteral("File %1 of %2, %3 of %4")
                             .arg(std::min(p.filesDone + 1, p.files))
                             .arg(p.files)
                             .arg(Bytes(p.bytesDone), Bytes(p.bytes)));
        // Shown only once 500 ms have passed since construction, so quick copies never flash a
        // window.
        if (!isVisible() && clock_.elapsed() >= kShowAfterMs) show();
        // Processing events here is what lets a Cancel click or Esc set cancelled_ before the
        // value is returned.
        QCoreApplication::processEvents();
        sinceEvents_.start();
        return cancelled_;
    }

    // Cancel only marks the operation; the window stays until its Copier is destroyed.
    void reject() override { Cancel(); }

    void Cancel() {
        cancelled_ = true;
        cancel_->setEnabled(false);
        counts_->setText(QStringLiteral("Cancelling..."));
    }

private:
    static constexpr int kTextWidth = 380;
    static constexpr qint64 kEventsEveryMs = 20;
    static constexpr qint64 kShowAfterMs = 500;

    QLabel* file_;
    QProgressBar* bar_;
    QLabel* counts_;
    QPushButton* cancel_;
    QElapsedTimer clock_;
    QElapsedTimer sinceEvents_;
    bool cancelled_ = false;
};

// Prefix match on whole path components: "/a/b/c" lies below "/a/b", "/a/bc" does not; for "/"
// every longer path starting with "/" lies below.
bool IsSameOrBelow(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              (folder == "/" || path[folder.size()] == '/'));
}

// Trailing slashes are ignored: "/x/y/" gives "y", "foo" gives "foo", and "/" gives an empty name,
// which Run refuses.
std::string BaseName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class Copier;

// The operations running now (on the main thread), for AbortFileOperations.
std::mutex runningMutex;
// Registered by each Copier's constructor and removed by its destructor, so the list holds only
// operations still running.
std::vector<Copier*> running;

// Copies op_.pFrom into op_.pTo, writing fAnyOperationsAborted back into the caller's structure,
// which it holds by reference and which must outlive it.
class Copier {
public:
    Copier(SHFILEOPSTRUCT& op, TFileOperationUI ui) : op_(op), ui_(std::move(ui)) {
        std::lock_guard<std::mutex> lock(runningMutex);
        running.push_back(this);
    }
    ~Copier() {
        std::lock_guard<std::mutex> lock(runningMutex);
        running.erase(std::find(running.begin(), running.end(), this));
    }
    Copier(const Copier&) = delete;
    Copier& operator=(const Copier&) = delete;

    HWND Owner() const { return op_.hwnd; }

    // As the progress window's Cancel: the file being written goes, the
    // operation stops before its next file.
    void Abort() {
        op_.fAnyOperationsAborted = true;
        if (window_) window_->Cancel();
    }

    int Run() {
        // The destination is resolved to a real path so the check that a folder isn't copied into
        // itself compares resolved paths.
        const std::string destReal = RealPath(op_.pTo);
        struct stat dst {};
        if (destReal.empty() || stat(destReal.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) {
            Error("The destination folder " + op_.pTo + " does not exist.");
            return 1;
        }
        // Totals are measured before anything is copied so the bar and the counts have fixed
        // denominators.
        for (const std::string& from : op_.pFrom) Measure(from);
        // A progress hook replaces the window; Report then calls the hook and window_ stays null.
        if (!ui_.progress) window_ = std::make_unique<TProgressWindow>(op_.hwnd);
        const std::string to = op_.pTo.back() == '/' ? op_.pTo : op_.pTo + "/";
        for (const std::string& from : op_.pFrom) {
            if (op_.fAnyOperationsAborted) break;
            const std::string name = BaseName(from);
            struct stat st {};
            if (name.empty() || name == "." || name == ".." || stat(from.c_str(), &st) != 0) {
                Error("Cannot copy " + from + ": it does not exist.");
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                // Example: copying /data into /data/backup is refused because /data/backup lies
                // below /data.
                if (IsSameOrBelow(destReal, RealPath(from))) {
                    Error("Cannot copy " + name + ": the destination folder is the source folder or lies inside it.");
                    continue;
                }
                CopyFolder(from, to + name, st);
            } else if (S_ISREG(st.st_mode)) {
                CopyFile(from, to + name, st);
            } else {
                Error("Cannot copy " + from + ": it is not a file or folder.");
                // An item of another type still counts as done, with no bytes, to keep the file
                // count in step with Measure.
                FileDone(0);
            }
        }
        // Any reported error or an abort makes the result 1; errors don't stop the remaining
        // items.
        return failed_ || op_.fAnyOperationsAborted ? 1 : 0;
    }

private:
    // Adds an item's files and bytes to the totals.
    void Measure(const std::string& from) {
        struct stat st {};
        if (stat(from.c_str(), &st) != 0) return;
        if (!S_ISDIR(st.st_mode)) {
            progress_.files++;
            progress_.bytes += S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
            return;
        }
        std::vector<TFolderEntry> entries;
        if (!ListFolder(from, entries)) return;
        for (const auto& e : entries) {
            if (e.isDir) {
                Measure(from + "/" + e.name);
            } else {
                progress_.files++;
                progress_.bytes += e.size;
            }
        }
    }

    // Tells the progress where the copy stands; true when it was cancelled.
    bool Report() {
        // A cancel stays in fAnyOperationsAborted, so later calls return true without asking
        // again.
        const bool cancel = ui_.progress ? ui_.progress(progress_) : window_->Update(progress_);
        if (cancel) op_.fAnyOperationsAborted = true;
        return op_.fAnyOperationsAborted;
    }

    // done_ counts finished files only; bytesDone also adds the part of the current file copied so
    // far.
    void FileDone(int64_t size) {
        progress_.filesDone++;
        done_ += size;
        progress_.bytesDone = done_;
    }

    // The operation's boxes stand over its progress window once that shows,
    // else over the operation's owner.
    QWidget* DialogOwner() const {
        // Once visible, the window owns the boxes, so they stay above it rather than behind it.
        return window_ && window_->isVisible() ? static_cast<QWidget*>(window_.get()) : op_.hwnd;
    }

    // Errors are recorded and shown, but the copy goes on with the next entry.
    void Error(const std::string& text) {
        failed_ = true;
        if (ui_.reportError)
            ui_.reportError(text);
        else
            ShowError(text, DialogOwner());
    }

    // False when the user keeps the existing item (or cancels). Yes to All
    // answers every later question of this operation.
    bool MayReplace(const std::string& dest) {
        // Example: Yes to All at the first conflict sets replaceAll_, and every later conflict in
        // this operation is replaced without asking.
        if (replaceAll_) return true;
        const TReplaceAnswer a = ui_.confirmReplace ? ui_.confirmReplace(dest) : AskReplace(dest, DialogOwner());
        if (a == TReplaceAnswer::Cancel) op_.fAnyOperationsAborted = true;
        if (a == TReplaceAnswer::YesToAll) replaceAll_ = true;
        // An abort while the question was open stands over the answer.
        return (a == TReplaceAnswer::Yes || a == TReplaceAnswer::YesToAll) && !op_.fAnyOperationsAborted;
    }

    void CopyFolder(const std::string& from, const std::string& to, const struct stat& st) {
        struct stat dt {};
        // lstat: a link at the destination is not a folder, so it is reported rather than
        // followed.
        if (lstat(to.c_str(), &dt) == 0) {
            if (!S_ISDIR(dt.st_mode)) {
                Error("Cannot copy folder " + from + ": " + to + " exists and is not a folder.");
                return;
            }
            // An existing folder takes the copy's contents.
        } else if (mkdir(to.c_str(), (st.st_mode & 0777) | S_IRWXU) != 0) {
            Error("Cannot create " + to + ": " + std::strerror(errno));
            return;
        }
        std::vector<TFolderEntry> entries;
        if (!ListFolder(from, entries)) {
            Error("Cannot read " + from + ": " + std::strerror(errno));
            return;
        }
        for (const auto& e : entries) {
            if (op_.fAnyOperationsAborted) return;
            const std::string src = from + "/" + e.name;
            const std::string dst = to + "/" + e.name;
            struct stat es {};
            // Entries are examined with lstat, so links inside folders are recreated as links, not
            // followed.
            if (lstat(src.c_str(), &es) != 0) {
                Error("Cannot copy " + src + ": " + std::strerror(errno));
            } else if (S_ISDIR(es.st_mode)) {
                CopyFolder(src, dst, es);
            } else if (S_ISREG(es.st_mode)) {
                CopyFile(src, dst, es);
            } else {
                if (S_ISLNK(es.st_mode))
                    CopyLink(src, dst);
                else
                    Error("Cannot copy " + src + ": it is not a file or folder.");
                // Links and unsupported entries count as one finished file with no bytes.
                FileDone(0);
            }
        }
    }

    void CopyLink(const std::string& from, const std::string& to) {
        char target[PATH_MAX];
        // readlink doesn't terminate the text; reading one byte short of the buffer leaves room
        // for the terminator.
        const ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
        if (n < 0) {
            Error("Cannot read the link " + from + ": " + std::strerror(errno));
            return;
        }
        target[n] = '\0';
        struct stat dt {};
        if (lstat(to.c_str(), &dt) == 0) {
            // An existing folder at the destination is left alone without an error; a declined
            // replace also leaves the old item.
            if (S_ISDIR(dt.st_mode) || !MayReplace(to)) return;
            // symlink won't replace an existing name, so the old entry goes first.
            unlink(to.c_str());
        }
        if (symlink(target, to.c_str()) != 0) Error("Cannot create the link " + to + ": " + std::strerror(errno));
    }

    void CopyFile(const std::string& from, const std::string& to, const struct stat& st) {
        const auto size = static_cast<int64_t>(st.st_size);
        progress_.file = from;
        progress_.fileBytes = size;
        progress_.fileCopied = 0;
        progress_.bytesDone = done_;
        // A cancel before the file starts skips it without counting it as done.
        if (Report()) return;
        // Counts the file as done on every way out below, including a rethrown exception.
        struct FileEnd {
            Copier* c;
            int64_t size;
            ~FileEnd() { c->FileDone(size); }
        } end{this, size};
        struct stat dt {};
        if (lstat(to.c_str(), &dt) == 0) {
            // Same device and inode: the destination is the source, reached through another path
            // or a hard link.
            if (dt.st_dev == st.st_dev && dt.st_ino == st.st_ino) {
                Error("Cannot copy " + from + ": source and destination are the same file.");
                return;
            }
            if (S_ISDIR(dt.st_mode)) {
                Error("Cannot copy file " + from + ": " + to + " exists and is a folder.");
                return;
            }
            if (!MayReplace(to)) return;
        }
        std::string why;
        // What a progress routine throws leaves only after the copy has cleaned up.
        std::exception_ptr thrown;
        // Keeps the overall progress in step with each block and turns a cancel into
        // PROGRESS_CANCEL; an exception is held rather than thrown through CopyFileEx.
        const auto onBlock = [&](int64_t, int64_t copied) {
            progress_.fileCopied = copied;
            progress_.bytesDone = done_ + copied;
            try {
                return Report() ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
            } catch (...) {
                thrown = std::current_exception();
                return PROGRESS_CANCEL;
            }
        };
        const bool copied = CopyFileEx(from, to, onBlock, nullptr, 0, &why);
        if (thrown) std::rethrow_exception(thrown);
        // While the operation is aborted, a failed copy is not reported as an error.
        if (!copied && !op_.fAnyOperationsAborted) Error("Cannot copy " + from + ": " + why);
    }

    SHFILEOPSTRUCT& op_;
    TFileOperationUI ui_;
    std::unique_ptr<TProgressWindow> window_;
    TCopyProgress progress_;
    int64_t done_ = 0;
    bool failed_ = false;
    bool replaceAll_ = false;
};

}  // namespace

// Copies one regular file in 64 KiB blocks, then sets its mode and times. progress gets the file
// size and the bytes so far after each block; cancel is polled before each block. On failure the
// partial output is removed and why gets the reason.
bool CopyFileEx(const std::string& from, const std::string& to, const TCopyProgressRoutine& progress,
                const std::atomic<int32_t>* cancel, uint32_t flags, std::string* why) {
    auto fail = [&](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    struct stat st {};
    if (stat(from.c_str(), &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a file");
    const bool exclusive = (flags & COPY_FILE_FAIL_IF_EXISTS) != 0;
    // Without the flag, write beside the destination and rename over it: a
    // failed copy leaves an existing file as it was.
    std::string written = exclusive ? to : to + ".part-XXXXXX";
    const int out = exclusive ? open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                              : mkstemp(written.data());
    if (out < 0) return fail(errno == EEXIST ? "the file exists already" : std::strerror(errno));
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    // If the source can't be opened the loop never runs and the output is removed below.
    std::string reason = in >= 0 ? "" : std::strerror(errno);
    bool ok = in >= 0;
    std::vector<char> buf(1 << 16);
    int64_t transferred = 0;
    while (ok) {
        if (cancel && cancel->load() != 0) {
            reason = "cancelled";
            ok = false;
            break;
        }
        const ssize_t n = read(in, buf.data(), buf.size());
        if (n == 0) break;
        if (n < 0) {
            // Interrupted reads and writes are retried; a write may also take only part of the
            // block, so it loops until all n bytes are written.
            if (errno == EINTR) continue;
            reason = std::strerror(errno);
            ok = false;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = write(out, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                reason = std::strerror(errno);
                ok = false;
            } else {
                done += w;
            }
        }
        transferred += n;
        if (ok && progress && progress(static_cast<int64_t>(st.st_size), transferred) == PROGRESS_CANCEL) {
            reason = "cancelled";
            ok = false;
        }
    }
    if (in >= 0) close(in);
    if (ok) {
        // Only permission bits are copied, and the access and modification times follow the
        // source.
        fchmod(out, st.st_mode & 0777);  // no set-id bits on copies
        const timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out, times);
    }
    // Errors reported by close count as a failed copy.
    if (close(out) != 0 && ok) {
        reason = std::strerror(errno);
        ok = false;
    }
    if (ok && !exclusive && rename(written.c_str(), to.c_str()) != 0) {
        reason = std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        // In exclusive mode this removes the destination file the call itself created.
        unlink(written.c_str());
        return fail(reason);
    }
    return true;
}

void SetFileOperationUI(const TFileOperationUI& ui) {
    std::lock_guard<std::mutex> lock(uiMutex);
    currentUI = ui;
}

void ResetFileOperationUI() {
    std::lock_guard<std::mutex> lock(uiMutex);
    currentUI = {};
}

// Copies the list under the lock and aborts outside it; only operations whose owner equals owner
// are touched.
void AbortFileOperations(HWND owner) {
    std::vector<Copier*> now;
    {
        std::lock_guard<std::mutex> lock(runningMutex);
        now = running;
    }
    for (Copier* c : now)
        if (c->Owner() == owner) c->Abort();
}

int SHFileOperation(SHFILEOPSTRUCT& op) {
    // The aborted flag starts false for every call; only FO_COPY is carried out, any other
    // function returns 1 with nothing copied.
    op.fAnyOperationsAborted = false;
    if (op.wFunc != FO_COPY) return 1;
    return Copier(op, UI()).Run();
}

}  // namespace shell
