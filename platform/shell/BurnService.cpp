// The CD-burning service over xorriso, and its burn dialog.
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>

#include "runtime/Threads.h"
#include "shell/ShellApi.h"

namespace shell {

namespace {

// Both conversions go through the local 8-bit encoding, so file names pass between std::string and
// Qt unchanged for that encoding.
QString Q(const std::string& s) { return QString::fromLocal8Bit(s.c_str()); }
std::string S(const QString& s) { return s.toLocal8Bit().toStdString(); }

// The line of xorriso's output that best says why it failed.
std::string FailureLine(const QString& output, int exitCode) {
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (it->contains(QLatin1String(": FAILURE :")) || it->contains(QLatin1String(": SORRY :")) ||
            it->contains(QLatin1String(": FATAL :")))
            return S(it->trimmed());
    }
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (!it->trimmed().isEmpty()) return S(it->trimmed()) + " (exit code " + std::to_string(exitCode) + ")";
    return "xorriso ended with exit code " + std::to_string(exitCode);
}

// The CD-writing wizard: shows what will be burnt, asks for a volume label,
// runs xorriso and shows its output.
class TBurnDialog : public QDialog {
public:
    TBurnDialog(QWidget* owner, const std::string& program, const std::string& dev, const std::string& drive,
                const std::string& staging)
        : QDialog(owner), program_(Q(program)), dev_(dev), staging_(staging) {
        setObjectName(QStringLiteral("BurnDialog"));
        setWindowTitle(QStringLiteral("CD Writing Wizard"));
        setModal(true);
        auto* lay = new QVBoxLayout(this);
        // Integer division shows whole megabytes: 1572864 bytes read "1 MB (1572864 bytes)".
        const int64_t size = TreeSize(staging);
        lay->addWidget(new QLabel(QStringLiteral("Files to burn: %1").arg(Q(staging)), this));
        lay->addWidget(new QLabel(QStringLiteral("Size: %1 MB (%2 bytes)")
                                      .arg(size / 1024 / 1024)
                                      .arg(static_cast<qlonglong>(size)),
                                  this));
        lay->addWidget(new QLabel(QStringLiteral("Recorder: %1").arg(Q(drive)), this));
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Volume label:"), this));
        label_ = new QLineEdit(QStringLiteral("CDROM"), this);
        label_->setObjectName(QStringLiteral("volumeLabel"));
        label_->setMaxLength(32);
        row->addWidget(label_);
        lay->addLayout(row);
        output_ = new QPlainTextEdit(this);
        output_->setObjectName(QStringLiteral("output"));
        output_->setReadOnly(true);
        output_->setMinimumSize(520, 220);
        lay->addWidget(output_);
        status_ = new QLabel(this);
        status_->setObjectName(QStringLiteral("status"));
        status_->setWordWrap(true);
        lay->addWidget(status_);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        burn_ = new QPushButton(QStringLiteral("Burn"), this);
        burn_->setObjectName(QStringLiteral("burnButton"));
        burn_->setDefault(true);
        cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
        cancel_->setObjectName(QStringLiteral("cancelButton"));
        buttons->addWidget(burn_);
        buttons->addWidget(cancel_);
        lay->addLayout(buttons);
        connect(burn_, &QPushButton::clicked, this, [this] { StartBurn(); });
        connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
        connect(&process_, &QProcess::readyRead, this, [this] { ReadOutput(); });
        connect(&process_, &QProcess::finished, this,
                [this](int code, QProcess::ExitStatus st) { Finished(code, st); });
        // Only a failed start is handled here, since no finished signal follows it.
        connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart) {
                // Cleared first so that the cancel path in reject() is no longer taken.
                running_ = false;
                End(E_FAIL, "Cannot start " + S(program_) + ": " + S(process_.errorString()));
            }
        });
    }

    HRESULT Result() const { return result_; }
    const std::string& Message() const { return message_; }

    // Esc, the close box and Cancel all land here. During a burn the dialog stays open: xorriso is
    // asked to terminate, killed if still running five seconds later, and End closes the dialog
    // once finished reports.
    void reject() override {
        if (running_) {
            // Stop xorriso first; the dialog closes when it has ended.
            cancelled_ = true;
            closeWhenDone_ = true;
            status_->setText(QStringLiteral("Cancelling..."));
            process_.terminate();
            QTimer::singleShot(5000, this, [this] {
                if (running_) process_.kill();
            });
            return;
        }
        QDialog::reject();
    }

private:
    // An empty or unprintable label keeps the dialog open for another try; so does a device
    // CheckWritable rejects, but that also records the failure as the dialog's result.
    void StartBurn() {
        const QString volid = label_->text().trimmed();
        if (volid.isEmpty()) {
            status_->setText(QStringLiteral("Please enter a volume label."));
            return;
        }
        for (const QChar c : volid) {
            if (!c.isPrint()) {
                status_->setText(QStringLiteral("The volume label may hold printable characters only."));
                return;
            }
        }
        const std::string problem = CheckWritable(dev_);
        if (!problem.empty()) {
            status_->setText(Q(problem));
            result_ = E_FAIL;
            message_ = problem;
            return;
        }
        QStringList args;
        for (const auto& a : XorrisoBurnArguments(dev_, S(volid), staging_)) args << Q(a);
        output_->clear();
        burn_->setEnabled(false);
        label_->setEnabled(false);
        status_->setText(QStringLiteral("Burning..."));
        running_ = true;
        // Merging standard error into standard output puts xorriso's messages into all_, where
        // FailureLine looks for them.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // ReadOnly: nothing is written to xorriso's standard input.
        process_.start(program_, args, QIODevice::ReadOnly);
    }

    void ReadOutput() {
        // Appends each chunk to all_, the full output kept for FailureLine, as well as to the
        // visible pane.
        const QString text = QString::fromLocal8Bit(process_.readAll());
        all_ += text;
        output_->moveCursor(QTextCursor::End);
        output_->insertPlainText(text);
    }

    void Finished(int code, QProcess::ExitStatus st) {
        running_ = false;
        // Drains output that arrived after the last readyRead before the result is judged.
        ReadOutput();
        // A cancelled burn reports E_CANCELLED whatever exit code the terminated xorriso gives.
        if (cancelled_)
            End(E_CANCELLED, "The burn was cancelled.");
        else if (st == QProcess::NormalExit && code == 0)
            End(S_OK, "");
        else
            End(E_FAIL, "xorriso failed: " + FailureLine(all_, code));
    }

    void End(HRESULT hr, const std::string& message) {
        result_ = hr;
        message_ = message;
        status_->setText(hr == S_OK ? QStringLiteral("The disc was written.") : Q(message));
        cancel_->setText(QStringLiteral("Close"));
        // Set only by reject() during a burn, so a burn that ends on its own leaves the dialog
        // open with its result shown.
        if (closeWhenDone_) QDialog::reject();
    }

    QString program_;
    std::string dev_;
    std::string staging_;
    QLineEdit* label_ = nullptr;
    QPlainTextEdit* output_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* burn_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QProcess process_;
    QString all_;
    bool running_ = false;
    bool cancelled_ = false;
    bool closeWhenDone_ = false;
    // Closing the dialog before a burn starts leaves these defaults as the result.
    HRESULT result_ = E_CANCELLED;
    std::string message_ = "The burn was cancelled.";
};

class TXorrisoCDBurn : public ICDBurn {
public:
    TXorrisoCDBurn(TXorrisoConfig config, std::string program)
        : config_(std::move(config)), program_(std::move(program)) {}

    // A configured target wins over the recorders read from cdromTable; with neither, E_FAIL.
    HRESULT GetRecorderDriveLetter(std::string& drive) override {
        if (!config_.target.empty()) {
            drive = config_.target;
            return S_OK;
        }
        const auto recorders = ReadRecorders(config_.cdromTable);
        if (recorders.empty()) return E_FAIL;
        drive = recorders.front();
        return S_OK;
    }

    // The answer goes in has; the call itself returns S_OK even when no drive is found.
    HRESULT HasRecordableDrive(bool& has) override {
        std::string drive;
        has = SUCCEEDED(GetRecorderDriveLetter(drive));
        return S_OK;
    }

    HRESULT Burn(HWND owner, std::string& message) override {
        std::string drive;
        if (!SUCCEEDED(GetRecorderDriveLetter(drive))) {
            message = "No CD recorder is present.";
            return E_FAIL;
        }
        std::string staging;
        if (!SHGetSpecialFolderPath(CSIDL_CDBURN_AREA, staging, &message)) return E_FAIL;
        // With a target configured, xorriso gets it behind its stdio: prefix, as a file rather
        // than a drive; otherwise the recorder found is used as it stands.
        const std::string dev = config_.target.empty() ? drive : "stdio:" + config_.target;
        // These stay as the result when Synchronize refuses the call (no dispatcher, or one shut
        // down), because then the lambda never runs.
        HRESULT hr = E_ABORT;
        message = "The burn could not be shown: the program is ending.";
        try {
            // The dialog is built, run modally and destroyed on the main thread while this thread
            // waits; an exception thrown there is raised again here and turned into E_FAIL.
            rt::Synchronize([&] {
                TBurnDialog dialog(owner, program_, dev, drive, staging);
                dialog.exec();
                hr = dialog.Result();
                message = dialog.Message();
            });
        } catch (const std::exception& e) {
            hr = E_FAIL;
            message = e.what();
        }
        return hr;
    }

private:
    TXorrisoConfig config_;
    std::string program_;
};

// Set by SetCDBurnFactory and not owned; nullptr selects the standard xorriso factory.
std::atomic<ICDBurnFactory*> factoryInUse{nullptr};

}  // namespace

std::vector<std::string> XorrisoBurnArguments(const std::string& dev, const std::string& volid,
                                              const std::string& stagingFolder) {
    // Trailing slashes are dropped except for a lone "/": "/tmp/burn//" becomes "/tmp/burn", and
    // -map then puts its contents at the disc's root.
    std::string from = stagingFolder;
    while (from.size() > 1 && from.back() == '/') from.pop_back();
    // Patterns off: no name given here is ever expanded. Never blanks a disc.
    return {"-abort_on", "FAILURE", "-disk_pattern", "off", "-iso_rr_pattern", "off",
            "-dev",      dev,       "-joliet",       "on",  "-volid",          volid,
            "-map",      from,      "/",             "-commit", "-eject",      "all"};
}

// Looks the program up on the search path and hands the instance its full path; if none is found,
// error explains why and nullptr is returned.
std::unique_ptr<ICDBurn> TXorrisoCDBurnFactory::CreateInstance(std::string& error) {
    const QString found = QStandardPaths::findExecutable(Q(config_.program));
    if (found.isEmpty()) {
        error = "The CD writing program " + config_.program + " is not installed.";
        return nullptr;
    }
    return std::make_unique<TXorrisoCDBurn>(config_, S(found));
}

std::unique_ptr<ICDBurn> CoCreateCDBurn(std::string& error) {
    if (ICDBurnFactory* f = factoryInUse.load()) return f->CreateInstance(error);
    // Built on first use with the default configuration, and used whenever no factory has been
    // set.
    static TXorrisoCDBurnFactory standard{TXorrisoConfig{}};
    return standard.CreateInstance(error);
}

void SetCDBurnFactory(ICDBurnFactory* factory) { factoryInUse.store(factory); }

}  // namespace shell
