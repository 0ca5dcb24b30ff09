/*
 * Implements the Qt dialogs behind IDialogs and the shared application title. Dialogs() answers
 * the object set by SetDialogs, or the built-in TQtDialogs when none is set. The title is held
 * under a mutex, so any thread may read or set it. MessageBox and MessageDlg turn their flags or
 * button sets into a list of QMessageBox buttons paired with return codes, and pick a default and
 * an escape entry. RunBox then shows the box application-modal and maps the clicked button back to
 * its code.
 */
#include "widgets/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace vt {
namespace {

TQtDialogs g_qtDialogs;
// Atomic, so SetDialogs and Dialogs may be called from different threads; nullptr selects the
// built-in dialogs.
std::atomic<IDialogs*> g_dialogs{nullptr};

std::mutex g_titleMutex;
std::string g_title;

QString Q(const std::string& s) { return QString::fromStdString(s); }

struct BoxButton {
    QMessageBox::StandardButton button;
    int answer;
};

std::vector<BoxButton> MessageBoxButtons(unsigned flags) {
    using B = QMessageBox;
    // Only the type bits choose the buttons, shown in the listed order; any other type, MB_OK
    // included, gives a lone OK.
    switch (flags & MB_TYPEMASK) {
        case MB_OKCANCEL: return {{B::Ok, IDOK}, {B::Cancel, IDCANCEL}};
        case MB_ABORTRETRYIGNORE: return {{B::Abort, IDABORT}, {B::Retry, IDRETRY}, {B::Ignore, IDIGNORE}};
        case MB_YESNOCANCEL: return {{B::Yes, IDYES}, {B::No, IDNO}, {B::Cancel, IDCANCEL}};
        case MB_YESNO: return {{B::Yes, IDYES}, {B::No, IDNO}};
        case MB_RETRYCANCEL: return {{B::Retry, IDRETRY}, {B::Cancel, IDCANCEL}};
        default: return {{B::Ok, IDOK}};
    }
}

QMessageBox::Icon MessageBoxIcon(unsigned flags) {
    // An icon value not listed here shows no icon.
    switch (flags & MB_ICONMASK) {
        case MB_ICONHAND: return QMessageBox::Critical;
        case MB_ICONQUESTION: return QMessageBox::Question;
        case MB_ICONEXCLAMATION: return QMessageBox::Warning;
        case MB_ICONASTERISK: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}

QMessageBox::Icon MessageDlgIcon(TMsgDlgType type) {
    switch (type) {
        case TMsgDlgType::mtWarning: return QMessageBox::Warning;
        case TMsgDlgType::mtError: return QMessageBox::Critical;
        case TMsgDlgType::mtInformation: return QMessageBox::Information;
        case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
        case TMsgDlgType::mtCustom: break;
    }
    return QMessageBox::NoIcon;
}

// Widens a box so that the title bar shows its whole title beside the
// window manager's icon and buttons (QMessageBox leaves room for 50 pixels).
void FitTitle(QMessageBox& box) {
    constexpr int kTitleBarRoom = 160;
    QFont titleFont = box.font();
    titleFont.setBold(true);
    // The title is measured in bold because title bars usually draw it bold; the room constant
    // covers the window manager's icon and buttons.
    const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
    // A spacer spanning every column in a new last row widens the box without moving its contents;
    // a layout that is not a grid is left as it is.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0,
                      1, grid->columnCount());
}

// Shows a box with the given buttons and answers the one clicked; `fallback`
// when the box was closed without one.
int RunBox(QMessageBox& box, const std::vector<BoxButton>& buttons, size_t defaultIndex,
           int escapeIndex, int fallback) {
    // Texts are shown as they are: a name with '<' in it is no markup.
    box.setTextFormat(Qt::PlainText);
    std::vector<std::pair<QAbstractButton*, int>> made;
    for (const BoxButton& b : buttons) made.emplace_back(box.addButton(b.button), b.answer);
    FitTitle(box);
    // An out-of-range default falls back to the first button: index 2 with two buttons gives 0.
    if (defaultIndex >= made.size()) defaultIndex = 0;
    box.setDefaultButton(static_cast<QPushButton*>(made[defaultIndex].first));
    // A negative escapeIndex sets no escape button, so Esc does not answer the box.
    if (escapeIndex >= 0) box.setEscapeButton(made[static_cast<size_t>(escapeIndex)].first);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    // clickedButton is null when the box closed without a click, which then yields fallback.
    QAbstractButton* clicked = box.clickedButton();
    for (const auto& [button, answer] : made)
        if (button == clicked) return answer;
    return fallback;
}

int IndexOf(const std::vector<BoxButton>& buttons, int answer) {
    // The first button with that answer, or -1 when none has it.
    for (size_t i = 0; i < buttons.size(); ++i)
        if (buttons[i].answer == answer) return static_cast<int>(i);
    return -1;
}

}  // namespace

IDialogs& Dialogs() {
    IDialogs* d = g_dialogs.load();
    // Read once, so a concurrent SetDialogs cannot change the object between the test and the
    // return.
    return d ? *d : g_qtDialogs;
}

void SetDialogs(IDialogs* d) { g_dialogs.store(d); }

std::string MessageDlgCaption(TMsgDlgType type) {
    switch (type) {
        case TMsgDlgType::mtWarning: return "Warning";
        case TMsgDlgType::mtError: return "Error";
        case TMsgDlgType::mtInformation: return "Information";
        case TMsgDlgType::mtConfirmation: return "Confirm";
        case TMsgDlgType::mtCustom: break;
    }
    // mtCustom and any value not listed are captioned with the application title.
    return ApplicationTitle();
}

std::string ApplicationTitle() {
    std::lock_guard<std::mutex> lock(g_titleMutex);
    return g_title;
}

void SetApplicationTitle(const std::string& title) {
    std::lock_guard<std::mutex> lock(g_titleMutex);
    g_title = title;
}

void ShowMessage(const std::string& text, QWidget* owner) {
    Dialogs().MessageBox(text, ApplicationTitle(), MB_OK, owner);
}

int TQtDialogs::MessageBox(const std::string& text, const std::string& caption, unsigned flags,
                           QWidget* owner) {
    QMessageBox box(MessageBoxIcon(flags), Q(caption), Q(text), QMessageBox::NoButton, owner);
    box.setObjectName("MessageBox");
    const std::vector<BoxButton> buttons = MessageBoxButtons(flags);
    // Esc and the close box give Cancel where there is one, OK on a lone OK
    // and No on Yes/No; Abort/Retry/Ignore has to be answered.
    int escape = IndexOf(buttons, IDCANCEL);
    if (escape < 0) escape = IndexOf(buttons, IDNO);
    if (escape < 0 && buttons.size() == 1) escape = 0;
    // With no escape button, as on Abort/Retry/Ignore, a box closed some other way answers
    // IDCANCEL.
    const int fallback = escape >= 0 ? buttons[static_cast<size_t>(escape)].answer : IDCANCEL;
    // The default-button bits shifted down by 8 give a zero-based button index, checked against
    // the list by RunBox.
    return RunBox(box, buttons, (flags & MB_DEFMASK) >> 8, escape, fallback);
}

int TQtDialogs::MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons set,
                           QWidget* owner) {
    QMessageBox box(MessageDlgIcon(type), Q(MessageDlgCaption(type)), Q(text), QMessageBox::NoButton,
                    owner);
    box.setObjectName("MessageDlg");
    using B = QMessageBox;
    // The table fixes the display order as Yes, No, OK, Cancel, Abort, Retry, Ignore, whatever
    // order the set's bits have.
    static const std::pair<TMsgDlgButtons, BoxButton> kOrder[] = {
        {mbYes, {B::Yes, mrYes}},       {mbNo, {B::No, mrNo}},          {mbOK, {B::Ok, mrOk}},
        {mbCancel, {B::Cancel, mrCancel}}, {mbAbort, {B::Abort, mrAbort}}, {mbRetry, {B::Retry, mrRetry}},
        {mbIgnore, {B::Ignore, mrIgnore}},
    };
    std::vector<BoxButton> buttons;
    for (const auto& [bit, button] : kOrder)
        if (set & bit) buttons.push_back(button);
    // An empty set still shows a single OK, so the box can be answered.
    if (buttons.empty()) buttons.push_back({B::Ok, mrOk});
    // OK, else Yes, is the default; Cancel, else No, else OK answers Esc.
    int def = IndexOf(buttons, mrOk);
    if (def < 0) def = IndexOf(buttons, mrYes);
    int escape = IndexOf(buttons, mrCancel);
    if (escape < 0) escape = IndexOf(buttons, mrNo);
    if (escape < 0) escape = IndexOf(buttons, mrOk);
    // With no Cancel, No or OK present, for example Abort/Retry alone, closing the box answers
    // mrCancel although no Cancel button is shown.
    return RunBox(box, buttons, def < 0 ? 0 : static_cast<size_t>(def), escape, mrCancel);
}

bool TQtDialogs::InputQuery(const std::string& caption, const std::string& prompt, std::string& value,
                            QWidget* owner) {
    QDialog dialog(owner);
    dialog.setObjectName("InputQuery");
    dialog.setWindowTitle(Q(caption));
    dialog.setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(Q(prompt), &dialog);
    label->setObjectName("Prompt");
    label->setTextFormat(Qt::PlainText);
    auto* edit = new QLineEdit(&dialog);
    edit->setObjectName("Edit");
    const QString offered = Q(value);
    // An offered text longer than the limit is kept whole, not cut.
    edit->setMaxLength(std::max<int>(kInputQueryMaxLength, static_cast<int>(offered.size())));
    edit->setText(offered);
    edit->selectAll();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("OK");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("Cancel");
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    edit->setFocus();
    // On Cancel or close, value keeps what was offered.
    if (dialog.exec() != QDialog::Accepted) return false;
    value = edit->text().toStdString();
    return true;
}

void TQtDialogs::MessageBeep(unsigned) { QApplication::beep(); }

void TQtDialogs::ShellAbout(const std::string& app, const std::string& other, QWidget* owner) {
    // The text before '#' is the title and the text after it the first line: "Notes#Notes 2" gives
    // title "Notes" and first line "Notes 2". Without '#', both are the whole string.
    const size_t hash = app.find('#');
    const std::string title = app.substr(0, hash);
    const std::string first = hash == std::string::npos ? app : app.substr(hash + 1);
    QMessageBox box(QMessageBox::NoIcon, Q("About " + title), Q(first + "\n" + other), QMessageBox::Ok,
                    owner);
    box.setObjectName("ShellAbout");
    box.setTextFormat(Qt::PlainText);
    // The box shows the application's window icon at 32×32 in place of a standard icon.
    box.setIconPixmap(QApplication::windowIcon().pixmap(32, 32));
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace vt
