#pragma once
// Kestrow's window: a folder tree and a file list of the file system, and a
// second list showing the CD-burning staging folder. Items dragged onto the
// staging list are copied into the staging folder; "Start Burn" hands it to
// the burner.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "CDBurner.h"

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QToolButton;

namespace vt {
class TJamShellLink;
class TJamShellList;
class TJamShellTree;
class TToolbarButton97;
}  // namespace vt

// A drop copy is running.
extern bool Copying;
// "Break copy" was pressed; the drop copy stops at its next test.
extern bool BreakCopy;

// Copies one item into a folder through the shell's copy operation, whose
// progress window and questions belong to the owner window.
void CopyToBurnArea(const std::string& source, const std::string& destination, shell::HWND owner);

// "%d MB" of a byte count, truncated.
std::string SizeText(int64_t bytes);

// Ends the program at once with an exit code; tests replace it.
void TerminateProgram(int code);
void SetTerminateHook(std::function<void(int code)> hook);

class TForm1 : public QWidget, public TForm {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    shell::HWND Handle() override { return this; }

    vt::TJamShellTree* JamShellTree1;
    vt::TJamShellList* JamShellList1;
    vt::TJamShellList* JamShellList2;
    std::unique_ptr<vt::TJamShellLink> JamShellLink1;
    vt::TToolbarButton97* startburn;
    vt::TToolbarButton97* ToolbarButton972;
    QToolButton* ParentButton;
    vt::TToolbarButton97* ToolbarButton973;
    vt::TToolbarButton97* ToolbarButton971;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    std::unique_ptr<TCDBurner> CDBurner1;
    QTimer* Timer1;
    QMenu* PopupMenu1;
    QAction* Deleteallfiles1;

    void FormCreate();
    void JamShellList2DragOver(vt::TJamShellList* source, bool& accept);
    void JamShellList2DragDrop(vt::TJamShellList* source);
    void Timer1Timer();
    void startburnClick();
    void CDBurner1BurnDone(int iResult);
    void Deleteallfiles1Click();
    void ToolbarButton972Click();
    void ParentButtonClick();
    void ToolbarButton973Click();
    void ToolbarButton971Click();

protected:
    // Refused while a burn runs; during a drop copy it cancels the copy at
    // once, as the copy's Cancel does, and closes when the copy has returned.
    void closeEvent(QCloseEvent* event) override;

private:
    bool closeAfterCopy_ = false;
};
