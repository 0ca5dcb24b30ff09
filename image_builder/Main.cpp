/*
 * Holds the image builder's main window, where the user drops files and folders into a path list
 * and builds an ISO image from them with the burner. Create ISO clears the burner's tree, adds
 * every listed path with AddDir or AddFile, then prepares the image and starts an asynchronous
 * write. During the scan the add handlers drop over-long names, the recycle folder and the target
 * image itself, and keep a running size estimate. The write's end comes back through OnWriteDone,
 * which ends the build; building_ and closeRequested_ let a close wait until then. A one-second
 * timer shows either an erase's progress or the bytes written, and the drive panel sets up the
 * device transport only when Device info or Erase is first used.
 */
#include "image_builder/Main.h"

#include <algorithm>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include "image_builder/DeviceCaps.h"
#include "image_builder/Unit3.h"
#include "runtime/DateTime.h"
#include "widgets/Application.h"
#include "widgets/Dialogs.h"
#include "widgets/DropTarget.h"
#include "widgets/Forms.h"
#include "widgets/ToolButton.h"

// Window title, set in CreateControls.
const char* const kVantrelCaption = "Vantrel 1.1   (c) 2004 Arlen Voss  -  Freeware";
// Text of the About box that ToolbarButton973Click shows.
const char* const kVantrelAboutText =
    "Vantrel 1.1 - ISO 9660 image builder with a Joliet tree. Freeware.\n"
    "Mail: vantrel@example.org\n"
    "Web: https://www.example.org/vantrel";

// Shown by init when the device transport fails to start; later init calls return false without
// showing it again.
const char* const kNoTransportText =
    "Error initializing ASPI Layer, Please install:\n"
    "for NT/2000/XP: the ASPI layer WNASPI32.DLL, beside Vantrel or in the library path"
    " -->Copy this in you system32 folder\n"
    "or for all windows system a freeware aspi: the kernel's SCSI pass-through"
    " (the sr and sg drivers: modprobe sr_mod sg)\n"
    "The pass-through needs read-write access to the drives /dev/srN:"
    " add your user to the group cdrom and log in again.";
// Shown by cbDrivesChange and RefuseWhileErasing for as long as the burner's Erasing flag is set.
const char* const kErasingText = "An erase is running: wait until it has ended.";

namespace {

// One megabyte as 2^20 bytes, the unit FormatMegabytes divides by.
constexpr int64_t kMegabyte = 1048576;

// True only when stat succeeds and the target is a directory; stat follows symbolic links, so a
// link to a folder counts as a folder, and a missing path gives false.
bool IsFolder(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Compares case-insensitively only for ASCII lowercase letters, and only at full length. With
// "RECYCLED", the name "Recycled" matches, "RECYC" fails at the size check inside the loop, and
// "RECYCLED1" fails at the final length check. Other bytes must match exactly.
bool SameLetters(const std::string& name, const char* upper) {
    size_t i = 0;
    for (; upper[i] != '\0'; ++i) {
        if (i >= name.size()) return false;
        char c = name[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return i == name.size();
}

// Shows a path of raw bytes as one line of text.
QString DisplayLine(const std::string& s) {
    QString text = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    // A line feed or carriage return in a file name would split the one-line entry, so each is
    // shown as its Unicode control picture; the raw bytes stay unchanged in the memo's own list.
    text.replace(QChar('\n'), QChar(0x2424));
    text.replace(QChar('\r'), QChar(0x240D));
    return text;
}

// A device text as the drive reports it: one character per byte.
QString DeviceText(const std::string& s) {
    // Latin-1 maps each byte to one character, so cbDrivesChange can turn the text back into the
    // exact bytes with toLatin1.
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

void SetFittedText(QLabel* label, const QString& text) {
    // The font is fitted after the text is set, so a long text shrinks to fit the label.
    label->setText(text);
    vt::FitLabelFont(label);
}

void SetupMemo(QPlainTextEdit* memo) {
    memo->setReadOnly(true);
    // No wrapping keeps each path or log entry on a single visual line.
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setUndoRedoEnabled(false);
}

}  // namespace

// ---------------------------------------------------------------- helpers

QString FormatMegabytes(int64_t bytes) {
    // Negative sizes print as 0.00.
    if (bytes < 0) bytes = 0;
    int64_t whole = bytes / kMegabyte;
    const int64_t rest = bytes % kMegabyte;
    // Rounds the remainder to the nearest hundredth. For 2,096,576 bytes, whole is 1 and rest is
    // 1,048,000, which gives (104,800,000 + 524,288) / 1,048,576 = 100; the carry below then turns
    // this into 2.00 rather than a three-digit fraction.
    int64_t hundredths = (rest * 100 + kMegabyte / 2) / kMegabyte;
    if (hundredths == 100) {
        ++whole;
        hundredths = 0;
    }
    QLocale locale;
    // Turns grouping on, so the whole part carries the locale's thousands separators, for example
    // 1,234.05 in an English locale.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    // The hundredths are padded to two digits, so 5 shows as "05".
    return locale.toString(static_cast<qlonglong>(whole)) + locale.decimalPoint() +
           QStringLiteral("%1").arg(static_cast<int>(hundredths), 2, 10, QChar('0'));
}

std::string DropListLine(const std::string& path) {
    // Paths that are not folders, including missing ones, pass through unchanged.
    if (!IsFolder(path)) return path;
    if (!path.empty() && path.back() == '/') return path;
    // The trailing slash marks the line as a folder, which AddFilesToCD checks for before scanning
    // it with AddDir.
    return path + "/";
}

std::string DefaultImageFileName() {
    std::string home;
    // HOME is used when it is set and non-empty; otherwise the passwd entry of the real user is
    // used.
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home.empty()) return "IsoFile.iso";
    return home == "/" ? "/IsoFile.iso" : home + "/IsoFile.iso";
}

// ---------------------------------------------------------------- memos

TPathListMemo::TPathListMemo(QWidget* parent) : QPlainTextEdit(parent) { SetupMemo(this); }

void TPathListMemo::AddLine(const std::string& line) {
    // The raw path is kept alongside the displayed text, which can differ by the replaced
    // line-break characters.
    lines_.push_back(line);
    appendPlainText(DisplayLine(line));
}

TLogMemo::TLogMemo(QWidget* parent) : QPlainTextEdit(parent) {
    SetupMemo(this);
    // An empty document is one empty line.
    // The range grows after the layout has run, also when a line that needs
    // the horizontal scroll bar takes room from the view: a memo that was at
    // its end stays there.
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        if (atEnd_) bar->setValue(max);
    });
    // Scrolling away from the bottom clears atEnd_, so new lines stop pulling the view down until
    // the user returns to the end.
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { atEnd_ = value == bar->maximum(); });
}

void TLogMemo::AddLine(const std::string& line) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    cursor.insertText(DisplayLine(line));
    // Every added line makes the view follow the end again, even after the user has scrolled up;
    // the rangeChanged handler then keeps it there once the layout has run.
    atEnd_ = true;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QStringList TLogMemo::Lines() const {
    QStringList lines;
    // Each text block becomes one entry, in document order.
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) lines << b.text();
    return lines;
}

// ---------------------------------------------------------------- window

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setObjectName("Form1");
    // Controls come first, because ConfigureBurner hands Memo2 to the burner as its debug window
    // and FormCreate registers the drop target on Memo1.
    CreateControls();
    ConfigureBurner();
    FormCreate();
}

TForm1::~TForm1() {
    // The burner goes with the window: let a running write report its end
    // first, so that its threads never outlive the tree they read.
    while (BuildRunning() && tarnelb->WriteRunning()) {
        // Pumping events lets the write-done report, which is delivered on the main thread, arrive
        // and end the build; without it the loop could never end.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        rt::Sleep(5);
    }
    // Unregisters the drop target from Memo1.
    FormDestroy();
}

void TForm1::CreateControls() {
    setWindowTitle(QString::fromUtf8(kVantrelCaption));
    setWindowIcon(style()->standardIcon(QStyle::SP_DriveCDIcon));
    vt::SetFormFont(this, QStringLiteral("MS Sans Serif"), 11);
    // The size is fixed, because every child below is placed at hard-coded pixel positions.
    setFixedSize(447, 507);

    Panel1 = new QWidget(this);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(0, 0, 447, 41);
    Label1 = new QLabel(
        QStringLiteral("Drop files (or folders)  from Windows Explorer onto this Box."), Panel1);
    Label1->setObjectName("Label1");
    Label1->setGeometry(8, 14, 431, 16);

    Memo1 = new TPathListMemo(this);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(3, 41, 441, 305);
    Memo2 = new TLogMemo(this);
    Memo2->setObjectName("Memo2");
    Memo2->setGeometry(3, 349, 441, 89);
    // The filter lets eventFilter swallow Esc inside either memo.
    for (QWidget* memo : {static_cast<QWidget*>(Memo1), static_cast<QWidget*>(Memo2)})
        memo->installEventFilter(this);

    Button2 = new QPushButton(QStringLiteral("Create ISO"), this);
    Button2->setObjectName("Button2");
    Button2->setGeometry(3, 445, 75, 25);
    Button1 = new QPushButton(QStringLiteral("&Close"), this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(82, 445, 75, 25);
    ToolbarButton972 = new vt::TToolbarButton97(this, QStringLiteral("ToolbarButton972"),
                                                QStringLiteral("Device info"));
    ToolbarButton972->setGeometry(163, 445, 75, 25);
    ToolbarButton973 = new vt::TToolbarButton97(this, QStringLiteral("ToolbarButton973"),
                                                QStringLiteral("About"));
    ToolbarButton973->setGeometry(242, 445, 75, 25);
    ToolbarButton971 = new vt::TToolbarButton97(this, QStringLiteral("ToolbarButton971"),
                                                QStringLiteral("Erase CDRW"));
    ToolbarButton971->setGeometry(321, 445, 75, 25);

    Panel2 = new QWidget(this);
    Panel2->setObjectName("Panel2");
    Panel2->setGeometry(0, 480, 447, 27);
    pcd = new QProgressBar(Panel2);
    pcd->setObjectName("pcd");
    pcd->setGeometry(0, 0, 9, 27);
    pcd->setRange(0, 100);
    pcd->setTextVisible(false);
    pcd->setVisible(false);
    // The two labels keep clear of each other and of the drive list; each
    // text is fitted into its label.
    lsize = new QLabel(Panel2);
    lsize->setObjectName("lsize");
    lsize->setGeometry(12, 6, 120, 16);
    lDrive = new QLabel(QStringLiteral("Drive:"), Panel2);
    lDrive->setObjectName("lDrive");
    lDrive->setGeometry(138, 6, 41, 16);
    cbDrives = new QComboBox(Panel2);
    cbDrives->setObjectName("cbDrives");
    cbDrives->setEditable(true);
    cbDrives->setInsertPolicy(QComboBox::NoInsert);
    cbDrives->setGeometry(185, 3, 209, 21);
    cbSpeed = new QComboBox(Panel2);
    cbSpeed->setObjectName("cbSpeed");
    cbSpeed->setGeometry(396, 3, 49, 21);

    // Only the memos and the two push buttons are chained in the tab order.
    setTabOrder(Memo1, Memo2);
    setTabOrder(Memo2, Button2);
    setTabOrder(Button2, Button1);

    connect(Button2, &QPushButton::clicked, this, [this] { vt::Guarded([this] { Button2Click(); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { vt::Guarded([this] { Button1Click(); }); });
    // The toolbar buttons report clicks through OnClick callbacks rather than Qt signals.
    ToolbarButton973->OnClick = [this] { ToolbarButton973Click(); };
    ToolbarButton971->OnClick = [this] { ToolbarButton971Click(); };
    ToolbarButton972->OnClick = [this] { ToolbarButton972Click(); };
    // Every change of the text, typed or picked; changes made in code come
    // with the signals blocked.
    connect(cbDrives, &QComboBox::editTextChanged, this,
            [this] { vt::Guarded([this] { cbDrivesChange(cbDrives); }); });
    // A picked entry shows from its start, the address; typing keeps the
    // cursor where it is.
    connect(cbDrives, &QComboBox::currentIndexChanged, this, [this] { ShowDriveFromStart(); });
    // activated also fires when the current entry is picked again, which currentIndexChanged does
    // not.
    connect(cbDrives, &QComboBox::activated, this, [this] { ShowDriveFromStart(); });

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { vt::Guarded([this] { Timer1Timer(); }); });
    // tarnelbWriteDone stops the timer, so Button2Click and the erase path start it again when it
    // is off.
    Timer1->start();

    DropFileTarget1 = new vt::TDropFileTarget(this, QStringLiteral("DropFileTarget1"));
    DropFileTarget1->OnDrop = [this](const std::vector<std::string>& files) {
        DropFileTarget1Drop(files);
    };

    vt::CentreOnScreen(this);
}

void TForm1::ConfigureBurner() {
    // The window owns the burner, which is why the destructor first waits for a running write to
    // end.
    tarnelb = std::make_unique<TTarnelBurner>(nullptr);
    TTarnelBurner& b = *tarnelb;
    b.Name = "tarnelb";
    b.DebugWindow = Memo2;
    b.DoDebug = true;
    b.ReplaceFile = true;
    b.IdSystem = "(c) 2004 Arlen Voss - Freeware";
    b.IdPublisher = "Vantrel";
    b.IdPreparer = "Prepared with  Vantrel";
    b.JolietFileSystem = true;
    b.SetCacheSize(4194304);
    // This is the name the input query in Button2Click suggests by default.
    b.ISOFileName = DefaultImageFileName();
    b.ReadSpeed = 0;
    b.WriteSpeed = 0;
    b.FinalizeDisc = false;
    b.TestWrite = false;
    b.UnderrunProtection = false;
    b.FinalizeTrack = false;
    b.PerformOPC = false;
    // The handler's reference parameters let tarnelbAddFile rename an entry or set Skip for it.
    b.OnAddFile = [this](rt::TObject* Sender, const std::string& FullPath, std::string& LongFileName,
                         std::string& ShortFileName, rt::TDateTime& DateTime, int32_t Attr,
                         int64_t FileSize, bool& Skip) {
        tarnelbAddFile(Sender, FullPath, LongFileName, ShortFileName, DateTime, Attr, FileSize,
                       Skip);
    };
    b.OnAddDir = [this](rt::TObject* Sender, std::string& LongName, std::string& ShortName,
                        bool& Skip) { tarnelbAddDir(Sender, LongName, ShortName, Skip); };
    // Runs on the main thread, called from the writer: nothing may escape
    // into the writer thread.
    b.OnWriteDone = [this](rt::TObject* Sender, uint8_t ErrorCode) {
        vt::Guarded([&] { tarnelbWriteDone(Sender, ErrorCode); });
    };
}

void TForm1::FormCreate() { DropFileTarget1->Register(Memo1); }

void TForm1::FormDestroy() { DropFileTarget1->Unregister(); }

void TForm1::DropFileTarget1Drop(const std::vector<std::string>& files) {
    // Each dropped path becomes one line; folders get a trailing slash from DropListLine.
    for (const std::string& path : files) Memo1->AddLine(DropListLine(path));
}

void TForm1::Button2Click() {
    // A click that reaches us while a build runs (say, from the message
    // handling between the log lines) starts nothing.
    if (BuildRunning()) return;
    // The creation date is stamped at click time, before the input query.
    tarnelb->DateCreation = rt::Now();
    std::string name = tarnelb->ISOFileName;
    // A cancelled query returns before any build state is changed.
    if (!vt::Dialogs().InputQuery("Build ISO", "Enter ISO File Name to build", name, this)) return;

    // From here the guard below re-enables the button on every return or exception, unless the
    // writer has taken over the build.
    building_ = true;
    Button2->setEnabled(false);
    bool handedOver = false;
    struct EndUnlessHandedOver {
        TForm1* form;
        const bool& handedOver;
        ~EndUnlessHandedOver() {
            // building_ is checked as well, because the write-done handler may already have ended
            // the build.
            if (!handedOver && form->building_) form->EndBuild();
        }
    } endGuard{this, handedOver};

    if (!Timer1->isActive()) Timer1->start();
    tarnelb->ClearAll();
    struct stat st{};
    // Remembers the device and inode of an existing target file, so IsImageFile can skip the image
    // even when a dropped folder reaches it under another path or through a link.
    imageExists_ = ::stat(name.c_str(), &st) == 0;
    imageDev_ = imageExists_ ? st.st_dev : 0;
    imageIno_ = imageExists_ ? st.st_ino : 0;
    AddFilesToCD();
    // When nothing was added, the return lets the guard end the build.
    if (tarnelb->DirCount() == 0 && tarnelb->FileCount() == 0) return;

    tarnelb->DebugLog(">>> ADD FILES/DIRS TO .ISO DONE.");
    // Lets the log line just written appear before image preparation blocks the thread.
    QCoreApplication::processEvents();
    tarnelb->DebugLog(">>> START BUILDING .ISO FILE");
    tarnelb->PrepareImage(true, nullptr);
    tarnelb->WriteImage(name, false);
    // The writer runs and reports its end, or the end was reported already
    // (then the build is over); anything else ends the build here.
    handedOver = tarnelb->WriteRunning();
}

void TForm1::AddFilesToCD() {
    // With an empty list, nothing is added, the message is shown, and Button2Click's count check
    // then ends the build.
    if (Memo1->Lines().empty()) {
        vt::ShowMessage("at least one directory should be selected", this);
        return;
    }
    const std::vector<std::string> lines = Memo1->Lines();
    for (const std::string& line : lines) {
        // Only lines ending in '/' that are still folders at build time are scanned; every other
        // line, including a folder that has since vanished, goes to AddFile into the root "\\".
        if (!line.empty() && line.back() == '/' && IsFolder(line))
            tarnelb->AddDir(tarnelb->FRoot, line, "*.*", 63, true, true);
        else
            tarnelb->AddFile("\\", line, false);
    }
}

bool TForm1::IsImageFile(const std::string& path) const {
    // When no file existed at the target name at click time, nothing counts as the image.
    if (!imageExists_) return false;
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == imageDev_ && st.st_ino == imageIno_;
}

void TForm1::tarnelbAddFile(rt::TObject*, const std::string& FullPath, std::string& LongFileName,
                            std::string&, rt::TDateTime&, int32_t, int64_t FileSize, bool& Skip) {
    // Files whose names are 64 or more units long are skipped; folders are rejected only above 64
    // (see tarnelbAddDir).
    if (LongNameUnits(LongFileName) >= 64) {
        tarnelb->DebugLog(">>> SKIPING FILE NAME LENGTH > 64 " + FullPath);
        Skip = true;
    } else if (IsImageFile(FullPath)) {
        tarnelb->DebugLog(">>> SKIPING THE IMAGE FILE ITSELF " + FullPath);
        Skip = true;
    }
    if (!Skip) {
        // The estimate counts the new file as SectorCount sectors of 2048 bytes on top of
        // FTotalFileBytes.
        const int64_t bytes = int64_t{SectorCount(FileSize)} * 2048 + tarnelb->FTotalFileBytes;
        SetFittedText(lsize, FormatMegabytes(bytes) + QStringLiteral(" MB"));
    }
    // An immediate repaint, because the scan runs on this thread and no paint events are handled
    // until it returns.
    lsize->repaint();
}

void TForm1::tarnelbAddDir(rt::TObject*, std::string& LongName, std::string&, bool& Skip) {
    // Matches "RECYCLED" in any ASCII case, but only as the whole name.
    if (SameLetters(LongName, "RECYCLED")) {
        tarnelb->DebugLog(">>> SKIPING RECYCLE BIN");
        Skip = true;
    }
    // Both checks can set Skip, and neither clears it, so a Skip set earlier is kept.
    if (LongNameUnits(LongName) > 64) {
        tarnelb->DebugLog(">>> SKIPING INVALID FILE NAME (LENGTH OF FILE NAME MUST BE LESS THAN 64)");
        tarnelb->DebugLog("     " + LongName);
        Skip = true;
    }
}

void TForm1::tarnelbWriteDone(rt::TObject*, uint8_t ErrorCode) {
    struct End {
        TForm1* form;
        // The destructor calls EndBuild on every exit from this handler, including an exception.
        ~End() { form->EndBuild(); }
    } end{this};
    Timer1->stop();
    if (ErrorCode == 0)
        tarnelb->DebugLog(">>> WRITE/BURNCD PROCESS DONE");
    else
        tarnelb->DebugLog(">>> WRITE/BURNCD PROCESS DONE WITH ERROR \"" + tarnelb->CurrentFile() +
                          "\"");
    // One more update after stopping the timer, so the label shows the final counts.
    Timer1Timer();
    tarnelb->ClearAll();
    vt::Dialogs().MessageBeep(0);
}

void TForm1::EndBuild() {
    building_ = false;
    Button2->setEnabled(true);
    // A close asked for during the build happens now, once the handler that
    // ended it has returned.
    if (closeRequested_) QTimer::singleShot(0, this, [this] { close(); });
}

void TForm1::Timer1Timer() {
    // The bar shows an erase's progress, and only while one runs.
    const bool erasing = tarnelb->Erasing.load();
    // The progress bar is visible only during an erase; otherwise the size label is shown.
    pcd->setVisible(erasing);
    if (erasing) {
        pcd->setMaximum(100);
        // The estimate may pass the end; the bar stops there.
        pcd->setValue(std::clamp(tarnelb->EraseProgress(), 0, pcd->maximum()));
        return;
    }
    // Shows bytes written over the total, for example 1,048,576 bytes of 512 sectors as "1.00/1.00
    // MB".
    SetFittedText(lsize, FormatMegabytes(tarnelb->FBytesWritten.load()) + QStringLiteral("/") +
                             FormatMegabytes(tarnelb->FSectorsToWrite * 2048) + QStringLiteral(" MB"));
}

void TForm1::Button1Click() {
    if (vt::Dialogs().MessageDlg("Are you sure, that you want to exit?",
                                 vt::TMsgDlgType::mtInformation, vt::mbYesNo, this) == vt::mrYes)
        close();
}

void TForm1::ToolbarButton973Click() {
    vt::Dialogs().MessageDlg(kVantrelAboutText, vt::TMsgDlgType::mtCustom, vt::mbOK, this);
}

// ---------------------------------------------------------------- drive panel

bool TForm1::init() {
    // After the first call, only the stored result is returned; the failure message is shown once.
    if (DevicesInitialized) return tarnelb->ASPIInitialized();
    DevicesInitialized = true;
    tarnelb->InitializeASPI();
    if (!tarnelb->ASPIInitialized()) {
        vt::ShowMessage(kNoTransportText);
        return false;
    }
    cbSpeedDropDown();
    {
        // Signals are blocked so that filling the list does not run cbDrivesChange for each entry;
        // it runs once, explicitly, below.
        const QSignalBlocker quiet(cbDrives);
        for (const std::string& device : tarnelb->DeviceList.Items())
            cbDrives->addItem(DeviceText(device));
        if (cbDrives->count() > 0) cbDrives->setCurrentIndex(0);
    }
    FitDriveListPopup();
    ShowDriveFromStart();
    if (cbDrives->count() > 0) cbDrivesChange(cbDrives);
    return true;
}

void TForm1::ShowDriveFromStart() { cbDrives->lineEdit()->setCursorPosition(0); }

void TForm1::FitDriveListPopup() {
    // The drop-down grows past the field until every entry shows whole.
    QAbstractItemView* view = cbDrives->view();
    int widest = view->sizeHintForColumn(0);
    // Room for the scroll bar is added only when the list has more entries than it can show at
    // once.
    if (cbDrives->count() > cbDrives->maxVisibleItems())
        widest += view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    view->setMinimumWidth(widest + 2 * view->frameWidth());
}

void TForm1::cbSpeedDropDown() {
    // The previous choice is kept when it still exists after the refill; otherwise "Max" is
    // selected.
    const int previous = cbSpeed->currentIndex();
    const QSignalBlocker quiet(cbSpeed);
    cbSpeed->clear();
    cbSpeed->addItem(QStringLiteral("Max"));
    // Counts down in steps of two: a maximum of 8 gives Max, 8x, 6x, 4x, 2x, 1x; 7 gives Max, 7x,
    // 5x, 3x, 1x; 1 or less gives Max, 1x.
    for (int n = tarnelb->GetMaxWriteSpeedX(); n > 1; n -= 2)
        cbSpeed->addItem(QStringLiteral("%1x").arg(n));
    cbSpeed->addItem(QStringLiteral("1x"));
    cbSpeed->setCurrentIndex(previous >= 0 && previous < cbSpeed->count() ? previous : 0);
}

void TForm1::cbDrivesChange(QObject*) {
    if (tarnelb->Erasing.load()) {
        // The drive in use is back, from its start, before the refusal shows.
        {
            const QSignalBlocker quiet(cbDrives);
            const int item = cbDrives->findText(driveText_, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (item >= 0) cbDrives->setCurrentIndex(item);
            cbDrives->setEditText(driveText_);
            ShowDriveFromStart();
        }
        vt::ShowMessage(kErasingText);
        return;
    }
    // driveText_ keeps the last accepted drive, which the erasing branch above restores; the
    // Latin-1 conversion gives back the device ID's exact bytes.
    driveText_ = cbDrives->currentText();
    tarnelb->SetDeviceID(driveText_.toLatin1().toStdString());
    // A '\0' letter means the device has no drive letter, and the label then shows no letter.
    const char c = tarnelb->GetDriveLetter();
    SetFittedText(lDrive, c == '\0' ? QStringLiteral("  Drive :")
                                    : QStringLiteral("Drive %1:").arg(QChar::fromLatin1(c)));
}

bool TForm1::RefuseWhileErasing() {
    if (!tarnelb->Erasing.load()) return false;
    vt::ShowMessage(kErasingText);
    return true;
}

void TForm1::ToolbarButton971Click() {
    // init has to succeed first, so that the device transport exists before the disc is queried.
    if (!init()) return;
    if (RefuseWhileErasing()) return;
    if (!tarnelb->IsDiscErasable()) {
        vt::ShowMessage("Disc is not Eraseable");
        return;
    }
    bool wanted = false;
    bool quick = false;
    {
        TForm3 Form3(this);
        Form3.exec();
        wanted = EraseConfirmed;
        // Picking the first item of the dialog selects a quick erase, passed to EraseDisc as 1.
        quick = Form3.ItemIndex() == 0;
    }
    if (!wanted) return;
    if (vt::Dialogs().MessageBox("Are you sure you want erase CDRW. All data will be lose.",
                                 "Information", vt::MB_YESNO | vt::MB_ICONINFORMATION,
                                 this) == vt::IDYES &&
        tarnelb->EraseDisc(quick ? 1 : 0) && !Timer1->isActive())
        Timer1->start();  // after a build the timer is off; the erase needs it
}

void TForm1::ToolbarButton972Click() {
    if (!init()) return;
    TForm2& caps = *Form2;
    // The dialog keeps the state of the last device it was shown for, so each field is set again
    // before every display.
    caps.ShowCapabilities(tarnelb->Capabilities);
    caps.Label1->setText(QStringLiteral("  ") + DeviceText(tarnelb->DeviceID));
    caps.Label2->setText(QStringLiteral("Max Write Speed   :  %1x").arg(tarnelb->DeviceMaxWriteSpeed));
    caps.Label3->setText(QStringLiteral("Max Read Speed    :  %1x").arg(tarnelb->DeviceMaxReadSpeed));
    caps.exec();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The burner's threads read the tree and write the image until the
    // write has ended: the window stays until then and closes afterwards.
    if (BuildRunning()) {
        // The notice is logged only once, however many times a close is asked for.
        if (!closeRequested_) tarnelb->DebugLog(">>> THE WINDOW CLOSES WHEN THE BUILD HAS ENDED");
        closeRequested_ = true;
        // The close is ignored for now; EndBuild calls close again once the build is over.
        event->ignore();
        return;
    }
    event->accept();
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Esc without modifiers clicks Close, which still asks for confirmation before exiting.
        Button1->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // The memos keep Esc to themselves.
    if ((watched == Memo1 || watched == Memo2) && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        return true;
    // Returning true above stops Esc both in the memo and in the window, so Esc typed in a memo
    // never triggers Close.
    return QWidget::eventFilter(watched, event);
}
