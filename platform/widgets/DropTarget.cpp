/*
 * Turns a text/uri-list drag into local paths and binds an event filter to one control so it takes
 * such drops. LocalPathsFromUriList skips blank and '#' lines and runs each line through
 * LocalPath, which strips the scheme, query and fragment, checks the host with IsLocalHost,
 * percent-decodes and trims trailing slashes. Register saves the acceptDrops of both widgets,
 * turns it on and installs the filter; Unregister undoes this, and the destructor calls it. Drag
 * enter, move and drop all decide through DroppablePaths, so they agree; Drop stores the paths in
 * files_ before calling OnDrop.
 */
#include "widgets/DropTarget.h"

#include <QAbstractScrollArea>
#include <QDropEvent>
#include <QMimeData>
#include <QSysInfo>
#include <QWidget>

#include "widgets/Application.h"

namespace vt {
namespace {

const char kUriList[] = "text/uri-list";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes s; a '%' not followed by two hex digits stays as it is.
std::string PercentDecode(const QByteArray& s) {
    std::string out;
    out.reserve(static_cast<size_t>(s.size()));
    for (qsizetype i = 0; i < s.size(); ++i) {
        // The i + 2 < size test makes sure both digits exist: in "a%4" the '%' is at 1, 3 < 3
        // fails and "%4" is copied as it is, while "%2F" gives 2*16+15 = 47, a '/'.
        if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool IsLocalHost(const QByteArray& host, const QString& hostName) {
    if (host.isEmpty()) return true;
    const QString h = QString::fromUtf8(host);
    return h.compare("localhost", Qt::CaseInsensitive) == 0 ||
           (!hostName.isEmpty() && h.compare(hostName, Qt::CaseInsensitive) == 0);
}

// The local path of one URI, or an empty string when it names none.
std::string LocalPath(QByteArray uri, const QString& hostName) {
    if (!uri.left(5).toLower().startsWith("file:")) return {};
    uri.remove(0, 5);
    // A query or fragment is no part of the path.
    for (qsizetype i = 0; i < uri.size(); ++i) {
        if (uri[i] == '?' || uri[i] == '#') {
            uri.truncate(i);
            break;
        }
    }
    if (uri.startsWith("//")) {
        const qsizetype slash = uri.indexOf('/', 2);
        if (slash < 0) return {};
        if (!IsLocalHost(uri.mid(2, slash - 2), hostName)) return {};
        uri.remove(0, slash);
    }
    if (!uri.startsWith('/')) return {};
    std::string path = PercentDecode(uri);
    // A decoded "%00" would cut the path short wherever it is passed on as a C string, so such a
    // path is dropped.
    if (path.find('\0') != std::string::npos) return {};
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The paths the drop would hand over: none unless it may be a copy.
std::vector<std::string> DroppablePaths(QDropEvent* event) {
    // A drag that allows only move or link is refused here, and so both in the filter and in Drop.
    if (!(event->possibleActions() & Qt::CopyAction)) return {};
    return LocalPathsOf(event->mimeData());
}

}  // namespace

std::vector<std::string> LocalPathsFromUriList(const QByteArray& uriList, const QString& hostName) {
    std::vector<std::string> paths;
    for (const QByteArray& rawLine : uriList.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        // Lines are trimmed first, so CRLF line ends leave no '\r' in a path.
        if (line.isEmpty() || line.startsWith('#')) continue;
        std::string path = LocalPath(line, hostName);
        if (!path.empty()) paths.push_back(std::move(path));
    }
    return paths;
}

std::vector<std::string> LocalPathsOf(const QMimeData* data) {
    if (!data || !data->hasFormat(kUriList)) return {};
    return LocalPathsFromUriList(data->data(kUriList), QSysInfo::machineHostName());
}

TDropFileTarget::TDropFileTarget(QObject* parent, const QString& name) : QObject(parent) {
    if (!name.isEmpty()) setObjectName(name);
}

TDropFileTarget::~TDropFileTarget() { Unregister(); }

void TDropFileTarget::Register(QWidget* control) {
    Unregister();
    if (!control) return;
    target_ = control;
    auto* area = qobject_cast<QAbstractScrollArea*>(control);
    filtered_ = area ? area->viewport() : control;
    // Both old values are read before either is set, so Unregister restores them correctly even
    // when the control and filtered_ are the same widget.
    targetAcceptedDrops_ = control->acceptDrops();
    filteredAcceptedDrops_ = filtered_->acceptDrops();
    control->setAcceptDrops(true);
    filtered_->setAcceptDrops(true);
    filtered_->installEventFilter(this);
}

void TDropFileTarget::Unregister() {
    if (filtered_) {
        filtered_->removeEventFilter(this);
        filtered_->setAcceptDrops(filteredAcceptedDrops_);
    }
    if (target_) target_->setAcceptDrops(targetAcceptedDrops_);
    filtered_ = nullptr;
    target_ = nullptr;
}

bool TDropFileTarget::eventFilter(QObject* watched, QEvent* event) {
    if (watched != filtered_) return QObject::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (!DroppablePaths(drag).empty()) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            // Returning true keeps the drag from the control, so a read-only control never refuses
            // it itself.
            return true;
        }
        case QEvent::DragLeave:
            return true;
        case QEvent::Drop:
            Drop(static_cast<QDropEvent*>(event));
            return true;
        default:
            return QObject::eventFilter(watched, event);
    }
}

void TDropFileTarget::Drop(QDropEvent* event) {
    std::vector<std::string> paths = DroppablePaths(event);
    if (paths.empty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    files_ = std::move(paths);
    // files_ is already set, so Files() works inside the handler; OnDrop is copied first so the
    // running handler survives if it reassigns OnDrop.
    if (auto fn = OnDrop) Guarded([&] { fn(files_); });
}

}  // namespace vt
