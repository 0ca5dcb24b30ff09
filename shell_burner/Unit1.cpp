/*
 * Implements the main window: a shell tree and a list to browse the file system, and a second list
 * showing the burner's staging folder. A drop onto the staging list copies the first list's
 * selected items into that folder one at a time through the shell copy. While that runs, the
 * global Copying flag keeps the other actions out, and BreakCopy ends the loop between items. A
 * one-second timer refreshes the staged size and the status text and enables Start Burn once the
 * size is nonzero. Closing is refused during a burn and deferred until a drop copy has returned.
 */
#include "Unit1.h"

#include <QAction>
#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "widgets/Application.h"
#include "widgets/Dialogs.h"
#include "widgets/ShellViews.h"
#include "widgets/ToolButton.h"

bool Copying = false;
bool BreakCopy = false;

namespace {

// A function-local static, so the hook exists before its first use whatever the order in which
// globals are initialized.
std::function<void(int)>& TerminateHook() {
    static std::function<void(int)> hook;
    return hook;
}

QString Q(const std::string& s) { return QString::fromLocal8Bit(s.c_str()); }

}  // namespace

// With a hook installed only the hook runs and the process does not exit here. Without one, stdio
// buffers are flushed and _exit ends the process at once, skipping static destructors and atexit
// handlers.
void TerminateProgram(int code) {
    if (TerminateHook()) {
        TerminateHook()(code);
        return;
    }
    std::fflush(nullptr);
    _exit(code);
}

void SetTerminateHook(std::function<void(int code)> hook) { TerminateHook() = std::move(hook); }

// Two integer divisions truncate: 1,572,864 bytes gives "1 MB", and anything under 1,048,576 bytes
// gives "0 MB".
std::string SizeText(int64_t bytes) { return std::to_string(bytes / 1024 / 1024) + " MB"; }

// The result of SHFileOperation is not examined, so a failed or declined item lets the drop loop
// go on to the next one.
void CopyToBurnArea(const std::string& source, const std::string& destination, shell::HWND owner) {
    shell::SHFILEOPSTRUCT op;
    op.hwnd = owner;
    op.wFunc = shell::FO_COPY;
    op.pFrom = {source};
    op.pTo = destination;
    op.fFlags = shell::FOF_FILESONLY;
    shell::SHFileOperation(op);
}

// Builds every widget at fixed coordinates, then creates the burner with this form as owner, since
// its constructor requires a TForm. FormCreate runs last because it needs the burner and the
// staging list, and it may end the program.
TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Kestrow CD Burner - Copyright (c) the Kestrow authors"));
    setFixedSize(760, 496);
    // The layout's positions are made for a small dialog font.
    QFont small = font();
    small.setPointSize(8);
    setFont(small);

    JamShellTree1 = new vt::TJamShellTree(this, QStringLiteral("JamShellTree1"));
    JamShellTree1->setGeometry(48, 32, 150, 393);
    JamShellList1 = new vt::TJamShellList(this, QStringLiteral("JamShellList1"));
    JamShellList1->setGeometry(200, 32, 250, 393);
    JamShellList1->setViewMode(QListView::ListMode);
    JamShellList1->setFlow(QListView::TopToBottom);
    JamShellList1->setWrapping(true);
    JamShellList1->SetPath("/");
    JamShellList2 = new vt::TJamShellList(this, QStringLiteral("JamShellList2"));
    JamShellList2->setGeometry(456, 32, 289, 393);
    JamShellLink1 = std::make_unique<vt::TJamShellLink>(JamShellTree1, JamShellList1);

    startburn = new vt::TToolbarButton97(this, QStringLiteral("startburn"), QStringLiteral("Start Burn"));
    startburn->setGeometry(448, 8, 81, 22);
    startburn->SetEnabled(false);
    startburn->OnClick = [this] { startburnClick(); };
    ToolbarButton972 = new vt::TToolbarButton97(this, QStringLiteral("ToolbarButton972"), QStringLiteral("Break copy"));
    ToolbarButton972->setGeometry(264, 8, 73, 22);
    ToolbarButton972->OnClick = [this] { ToolbarButton972Click(); };
    ParentButton = new QToolButton(this);
    ParentButton->setObjectName(QStringLiteral("ParentButton"));
    ParentButton->setGeometry(642, 3, 25, 24);
    ParentButton->setIcon(style()->standardIcon(QStyle::SP_FileDialogToParent));
    ParentButton->setAutoRaise(true);
    ParentButton->setToolTip(QStringLiteral("Parent Folder"));
    connect(ParentButton, &QToolButton::clicked, this, [this] { vt::Guarded([this] { ParentButtonClick(); }); });
    ToolbarButton973 = new vt::TToolbarButton97(this, QStringLiteral("ToolbarButton973"), QStringLiteral("Close"));
    ToolbarButton973->setGeometry(536, 464, 97, 22);
    ToolbarButton973->OnClick = [this] { ToolbarButton973Click(); };
    ToolbarButton971 = new vt::TToolbarButton97(this, QStringLiteral("ToolbarButton971"), QStringLiteral("About"));
    ToolbarButton971->setGeometry(672, 464, 49, 22);
    ToolbarButton971->OnClick = [this] { ToolbarButton971Click(); };

    // Tab runs through the views, then the buttons from left to right.
    setTabOrder(JamShellTree1, JamShellList1);
    setTabOrder(JamShellList1, JamShellList2);
    setTabOrder(JamShellList2, ToolbarButton972);
    setTabOrder(ToolbarButton972, startburn);
    setTabOrder(startburn, ParentButton);
    setTabOrder(ParentButton, ToolbarButton973);
    setTabOrder(ToolbarButton973, ToolbarButton971);

    // The size stands on the caption's line, a little space after it.
    constexpr int kLabelHeight = 16;
    constexpr int kLabelGap = 6;
    Label1 = new QLabel(QStringLiteral("Burning Size:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(63, 448, Label1->sizeHint().width(), kLabelHeight);
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    // Label2 starts at x 136 or just past Label1's right edge plus the gap, whichever is larger.
    // For example, Label1 at x 63 with width 70 ends at 132, so Label2 starts at 139.
    Label2->setGeometry(std::max(136, Label1->geometry().right() + 1 + kLabelGap), 448, 200, kLabelHeight);
    Label3 = new QLabel(this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setGeometry(360, 448, 390, kLabelHeight);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Deleteallfiles1 = PopupMenu1->addAction(QStringLiteral("Delete all files"));
    Deleteallfiles1->setObjectName(QStringLiteral("Deleteallfiles1"));
    connect(Deleteallfiles1, &QAction::triggered, this, [this] { vt::Guarded([this] { Deleteallfiles1Click(); }); });
    JamShellList2->SetPopupMenu(PopupMenu1);
    JamShellList2->OnDragOver = [this](vt::TJamShellList* s, bool& accept) { JamShellList2DragOver(s, accept); };
    JamShellList2->OnDragDrop = [this](vt::TJamShellList* s) { vt::Guarded([&] { JamShellList2DragDrop(s); }); };

    // Must exist before the timer can fire, because Timer1Timer uses the burner without a null
    // check.
    CDBurner1 = std::make_unique<TCDBurner>(this);
    CDBurner1->OnBurnDone = [this](int r) { CDBurner1BurnDone(r); };

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { vt::Guarded([this] { Timer1Timer(); }); });
    Timer1->start();

    FormCreate();
}

// The timer is stopped first so that no tick runs against a reset CDBurner1. The burner's
// destructor then waits for any burn thread that has not ended.
TForm1::~TForm1() {
    Timer1->stop();
    CDBurner1.reset();
}

// An unequipped burner ends the program with code 1 after the message. The return covers a
// terminate hook that does not exit.
void TForm1::FormCreate() {
    if (!CDBurner1->Equipped()) {
        vt::Dialogs().MessageBox("Sorry this program required Windows XP", "Error", vt::MB_OK | vt::MB_ICONERROR, this);
        TerminateProgram(1);
        return;
    }
    // Without a staging folder there is nothing to show, copy into or count.
    if (!JamShellList2->SetPath(CDBurner1->BurnArea())) JamShellList2->setEnabled(false);
}

// Refuses a null source, a drop during a running copy, and any drop when there is no staging
// folder.
void TForm1::JamShellList2DragOver(vt::TJamShellList* source, bool& accept) {
    accept = source != nullptr && !Copying && !CDBurner1->BurnArea().empty();
}

// The shell copy runs the window's events, so a second drop can arrive during the loop; the
// Copying test turns it away.
void TForm1::JamShellList2DragDrop(vt::TJamShellList*) {
    if (Copying || CDBurner1->BurnArea().empty()) return;
    Copying = true;
    // Cleared so that a Break press left over from an earlier copy does not stop this one.
    BreakCopy = false;
    Label3->setText(QStringLiteral("Please wait i' copy the file's for burning"));
    startburn->SetEnabled(false);
    Deleteallfiles1->setEnabled(false);
    // The window comes back to idle however the copy ends.
    struct Idle {
        TForm1* f;
        // Runs however the handler leaves, including on an exception from a copy, so the buttons
        // and the flag are always restored.
        ~Idle() {
            f->startburn->SetEnabled(true);
            f->Deleteallfiles1->setEnabled(true);
            Copying = false;
            f->Label3->setText(QStringLiteral("No burning activ.."));
            // The close is posted with zero delay instead of called here, so it happens after the
            // handler has returned out of the copy; closeEvent then finds Copying false and
            // accepts.
            if (f->closeAfterCopy_) QTimer::singleShot(0, f, [form = f] { form->close(); });
        }
    } idle{this};
    // Read once before copying, so changing the selection or the folder during the copy does not
    // change what is copied.
    const std::vector<std::string> names = JamShellList1->SelectedNames();
    const std::string folder = JamShellList1->Path();
    for (const std::string& name : names) {
        // Checked only between items; an item already being copied is cut short only by the shell
        // operation itself, or by AbortFileOperations from closeEvent.
        if (BreakCopy) break;
        CopyToBurnArea(folder + name, CDBurner1->BurnArea(), this);
    }
    Label2->setText(Q(SizeText(CDBurner1->BurnSize())));
}

// The size is refreshed even during a copy, but while Copying the status text and Start Burn are
// left to the drop handler. Start Burn is enabled whenever the size is nonzero, even during a
// burn, and StartBurn then refuses the second run.
void TForm1::Timer1Timer() {
    const int64_t size = CDBurner1->BurnSize();
    Label2->setText(Q(SizeText(size)));
    if (Copying) return;
    if (CDBurner1->IsBurning())
        Label3->setText(Q("Please wait. burn to: " + CDBurner1->BurnerDrive()));
    else
        Label3->setText(QStringLiteral("No burning activ.."));
    startburn->SetEnabled(size != 0);
}

void TForm1::startburnClick() {
    if (Copying) return;
    CDBurner1->StartBurn();
}

// Result 0 shows a fixed success text; every other code, including -1 for a refused start, shows
// LastError.
void TForm1::CDBurner1BurnDone(int iResult) {
    vt::Dialogs().MessageBox(iResult == 0 ? std::string("No Error: Burning OK") : CDBurner1->LastError(),
                             "Information", vt::MB_OK | vt::MB_ICONINFORMATION, this);
}

// Only success shows a message; on failure the count of leftover entries stays in LastError.
void TForm1::Deleteallfiles1Click() {
    if (Copying) return;
    if (CDBurner1->ClearFiles())
        vt::Dialogs().MessageBox("ALL file delete", "Information", vt::MB_OK | vt::MB_ICONINFORMATION, this);
}

// Only sets the flag; the drop loop sees it before its next item.
void TForm1::ToolbarButton972Click() { BreakCopy = true; }

void TForm1::ParentButtonClick() { JamShellList2->SetPath(CDBurner1->BurnArea()); }

void TForm1::ToolbarButton973Click() {
    if (vt::Dialogs().MessageBox("Are you sure you want to exit this program", "Information",
                                 vt::MB_YESNO | vt::MB_ICONINFORMATION, this) == vt::IDYES)
        close();
}

void TForm1::ToolbarButton971Click() {
    vt::Dialogs().ShellAbout("Kestrow#Kestrow CD Burner", "Copyright (c) the Kestrow authors", this);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (CDBurner1 && CDBurner1->IsBurning()) {
        event->ignore();
        return;
    }
    if (Copying) {
        // The window's events run inside the copy: cancel it and close once
        // the drop has returned.
        BreakCopy = true;
        // Read by the drop handler's Idle destructor, which posts the real close.
        closeAfterCopy_ = true;
        shell::AbortFileOperations(this);
        event->ignore();
        return;
    }
    // Reset so that a deferred request from an earlier copy does not linger once a close is
    // accepted.
    closeAfterCopy_ = false;
    event->accept();
}
