#pragma once
// The "Device Capabilities" dialog: the selected drive's address, what it
// reads and writes, and its maximum speeds. Created once at start-up and
// shown modally as often as asked; the boxes keep what was shown last.
#include <cstdint>

#include <QDialog>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    // ---- controls ----
    QLabel* Label1 = nullptr;
    QFrame* Panel2 = nullptr;
    QCheckBox* ReadCDR = nullptr;
    QCheckBox* ReadCDRW = nullptr;
    QCheckBox* ReadDVD = nullptr;
    QCheckBox* ReadDVDR = nullptr;
    QCheckBox* ReadDVDRAM = nullptr;
    QCheckBox* UnderrunProtection = nullptr;
    QCheckBox* WriteCDR = nullptr;
    QCheckBox* WriteCDRW = nullptr;
    QCheckBox* WriteDVDR = nullptr;
    QCheckBox* WriteDVDRAM = nullptr;
    QCheckBox* WriteTest = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* Button1 = nullptr;

    // Checks each box whose capability bit is set, clears the others.
    void ShowCapabilities(uint16_t capabilities);

    // ---- handlers ----
    void Button1Click();

protected:
    // Fits the speed labels' texts.
    void showEvent(QShowEvent* event) override;
};

// The dialog of the run; set by the program's start-up.
extern TForm2* Form2;
