#pragma once
// Vantrel's main window: the drop list, the log, the size display and the
// drive panel, with the burner that builds the image.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include "CDR/tnCDBC.h"
#include "runtime/Memo.h"

class QCloseEvent;
class QComboBox;
class QKeyEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vt {
class TDropFileTarget;
class TToolbarButton97;
}  // namespace vt

// The drop list: keeps each path exactly as it was dropped (raw bytes, a
// newline in a name included) and shows it as one line.
class TPathListMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TPathListMemo(QWidget* parent = nullptr);
    void AddLine(const std::string& line);
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

// The log: the memo that the burner's DebugWindow names. It starts with one
// empty line; every line added goes below the last one.
class TLogMemo : public QPlainTextEdit, public rt::TMemo {
    Q_OBJECT
public:
    explicit TLogMemo(QWidget* parent = nullptr);
    void AddLine(const std::string& line) override;
    // The lines as shown, the empty first one included.
    QStringList Lines() const;

private:
    bool atEnd_ = true;  // the view shows the last line
};

// "#,##0.00" of a byte count in megabytes (1048576 bytes), rounded half up,
// with the default locale's separators.
QString FormatMegabytes(int64_t bytes);
// The line a dropped path becomes: a folder gets one trailing '/'.
std::string DropListLine(const std::string& path);
// Where the first prompt proposes to write the image.
std::string DefaultImageFileName();

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // ---- controls ----
    QWidget* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    TPathListMemo* Memo1 = nullptr;
    TLogMemo* Memo2 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button1 = nullptr;
    vt::TToolbarButton97* ToolbarButton972 = nullptr;
    vt::TToolbarButton97* ToolbarButton973 = nullptr;
    vt::TToolbarButton97* ToolbarButton971 = nullptr;
    QWidget* Panel2 = nullptr;
    QProgressBar* pcd = nullptr;
    QLabel* lsize = nullptr;
    QLabel* lDrive = nullptr;
    QComboBox* cbDrives = nullptr;
    QComboBox* cbSpeed = nullptr;
    vt::TDropFileTarget* DropFileTarget1 = nullptr;
    std::unique_ptr<TTarnelBurner> tarnelb;
    QTimer* Timer1 = nullptr;

    // ---- handlers ----
    void FormCreate();
    void FormDestroy();
    void DropFileTarget1Drop(const std::vector<std::string>& files);
    void Button2Click();
    void AddFilesToCD();
    void tarnelbAddFile(rt::TObject* Sender, const std::string& FullPath,
                        std::string& LongFileName, std::string& ShortFileName,
                        rt::TDateTime& DateTime, int32_t Attr, int64_t FileSize, bool& Skip);
    void tarnelbAddDir(rt::TObject* Sender, std::string& LongName, std::string& ShortName,
                       bool& Skip);
    void tarnelbWriteDone(rt::TObject* Sender, uint8_t ErrorCode);
    void Timer1Timer();
    void Button1Click();
    void ToolbarButton973Click();

    // ---- drive panel ----
    // Starts the device layer at the first call; answers whether it is usable.
    bool init();
    void cbSpeedDropDown();
    void cbDrivesChange(QObject* Sender);
    void ToolbarButton971Click();
    void ToolbarButton972Click();

    // The device layer was started (once per run, whatever came of it).
    bool DevicesInitialized = false;

    // A build runs from the prompt's OK until its write has ended.
    bool BuildRunning() const { return building_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void ConfigureBurner();
    // The drive field shows its text from the start, the drive's address.
    void ShowDriveFromStart();
    // The drop-down of the drive list is wide enough for every entry.
    void FitDriveListPopup();
    void EndBuild();
    bool IsImageFile(const std::string& path) const;
    // While an erase runs only its thread talks to the drive: refuses with a
    // message and answers true.
    bool RefuseWhileErasing();

    bool building_ = false;
    bool closeRequested_ = false;  // a close came while a build ran
    // The image file of the running build, when it already exists: a source
    // that is this file is left out.
    bool imageExists_ = false;
    dev_t imageDev_ = 0;
    ino_t imageIno_ = 0;
    // The drive list's text last handed to the device selection.
    QString driveText_;
};

// The window's caption and the about text.
extern const char* const kVantrelCaption;
extern const char* const kVantrelAboutText;
// The message of a device start that found no transport.
extern const char* const kNoTransportText;
// The message of a drive command refused while an erase runs.
extern const char* const kErasingText;
