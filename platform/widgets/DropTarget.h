#pragma once
// A file drop target bound to one control: takes the files and folders that
// the desktop's file manager drags onto it (text/uri-list) and hands their
// full local paths to OnDrop. Only local files are taken, and only as a copy.
//
// The control may be read-only: the target filters the drag events itself
// (on the viewport of a scrolling control), so the control never sees them.
#include <QObject>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

class QDropEvent;
class QMimeData;
class QWidget;

namespace vt {

// The local paths named by a text/uri-list, in its order: file: URLs with no
// host, "localhost" or this machine's name, percent-decoded to raw bytes,
// without a trailing '/' (except the root "/"). Other URLs, comments, and
// paths that would hold a NUL byte are left out.
std::vector<std::string> LocalPathsFromUriList(const QByteArray& uriList, const QString& hostName);
std::vector<std::string> LocalPathsOf(const QMimeData* data);

class TDropFileTarget : public QObject {
    Q_OBJECT
public:
    explicit TDropFileTarget(QObject* parent = nullptr, const QString& name = {});
    ~TDropFileTarget() override;

    // Binds the target to control (replacing an earlier binding).
    void Register(QWidget* control);
    // Unbinds it; the control takes drops as it did before.
    void Unregister();
    QWidget* Target() const { return target_; }

    // The paths of the last drop.
    const std::vector<std::string>& Files() const { return files_; }

    // Runs for every drop with its paths; an exception that leaves it is
    // shown in the error box.
    std::function<void(const std::vector<std::string>& paths)> OnDrop;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Drop(QDropEvent* event);

    QPointer<QWidget> target_;
    QPointer<QWidget> filtered_;  // the control or its viewport
    bool targetAcceptedDrops_ = false;
    bool filteredAcceptedDrops_ = false;
    std::vector<std::string> files_;
};

}  // namespace vt
