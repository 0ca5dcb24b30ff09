/*
 * Implements a folder tree over Qt's file-system model, a flat list of one folder's entries read
 * by their raw bytes, and a link that keeps the two views on the same folder. The tree reports a
 * newly current folder through OnChange. The list's SetPath cleans the path, rereads the folder
 * through TFolderModel and reports back through OnPathChange, and the link wires each callback to
 * the other view's setter. The folder model rereads the folder when the watcher reports a change,
 * saves the list's selection before each reset and restores it by name afterwards. A drag carries
 * its source list's address as text, and a registry of live lists turns that text back into a list
 * only while that list still exists.
 */
#include "widgets/ShellViews.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QAbstractFileIconProvider>
#include <QAbstractListModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFileSystemWatcher>
#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <set>
#include <tuple>

namespace vt {

namespace {

// Marks drag data that came from a list. Its payload is the source list's address written as
// decimal text.
const QString kListFormat = QStringLiteral("application/x-vt-shell-list");

// Each list is inserted by its constructor and erased by its destructor. SourceOf hands back only
// addresses found here, so drag data from a destroyed list yields nullptr. A function-local static
// is used so the set exists before the first list is built.
std::set<const TJamShellList*>& LiveLists() {
    static std::set<const TJamShellList*> lists;
    return lists;
}

// cleanPath drops any trailing slash except on "/", so one slash is added back: "/home/a/" and
// "/home/a" both give "/home/a/", "/" stays "/", and an empty result becomes "/".
std::string WithSlash(const QString& path) {
    std::string s = QDir::cleanPath(path).toLocal8Bit().toStdString();
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

QString Q(const std::string& s) { return QString::fromLocal8Bit(s.c_str()); }

// A path with "//", "." and ".." taken out by its text, on its own bytes.
std::string CleanPath(const std::string& path) {
    if (path.empty()) return {};
    const bool absolute = path[0] == '/';
    std::vector<std::string> parts;
    size_t start = 0;
    // The loop runs one step past the last slash (start <= size) so the final part is read too.
    // For example, "/a//b/../c" gives the parts a, b, then ".." pops b, then c, which yields
    // "/a/c".
    while (start <= path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, slash - start);
        // In an absolute path, ".." at the root is dropped, so "/.." becomes "/". A relative path
        // keeps leading ".." parts, so "../x" stays "../x".
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string clean = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) clean += (i ? "/" : "") + parts[i];
    // A relative path that cleans to nothing, such as "a/..", becomes ".". An absolute one always
    // has at least "/".
    return clean.empty() ? "." : clean;
}

// Names compared as people read them: runs of digits by their value, the
// rest without regard to case ("file9" before "File10").
int NaturalCompare(const QString& a, const QString& b) {
    // Example: "file9" against "File10": the letters compare equal without case, then the digit
    // runs "9" (length 1) and "10" (length 2) give -1.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            // Leading zeros aside, the longer run is the larger number.
            qsizetype si = i, sj = j;
            while (si + 1 < ei && a[si].digitValue() == 0) ++si;
            while (sj + 1 < ej && b[sj].digitValue() == 0) ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            for (; si < ei; ++si, ++sj)
                if (a[si].digitValue() != b[sj].digitValue()) return a[si].digitValue() < b[sj].digitValue() ? -1 : 1;
            // Equal numbers such as "007" and "7" compare equal here and the walk resumes after
            // both runs. Read's sort then orders "a007" and "a7" by their bytes.
            i = ei;
            j = ej;
            continue;
        }
        // Any pair that is not two digits is compared one character at a time without case,
        // including a digit against a letter.
        const int c = QString::compare(a.mid(i, 1), b.mid(j, 1), Qt::CaseInsensitive);
        if (c != 0) return c < 0 ? -1 : 1;
        ++i;
        ++j;
    }
    // When one name is a prefix of the other, the shorter name comes first.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// stat follows links, so a link to a folder counts as a folder. A missing path or a dangling link
// gives false.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The style's own icons, for where no icon theme offers one.
QIcon StandardIcon(bool isDir, bool isLink) {
    QStyle* style = QApplication::style();
    if (isDir) return style->standardIcon(isLink ? QStyle::SP_DirLinkIcon : QStyle::SP_DirIcon);
    return style->standardIcon(isLink ? QStyle::SP_FileLinkIcon : QStyle::SP_FileIcon);
}

const QAbstractFileIconProvider& ThemeIcons() {
    static const auto* icons = new QAbstractFileIconProvider;  // lives to the end of the run
    return *icons;
}

// The folder tree's model: the theme's icons, else the style's.
class TTreeModel : public QFileSystemModel {
public:
    using QFileSystemModel::QFileSystemModel;
    // Only column 0 icons are touched: a null icon from the base model is replaced by the style's
    // icon. Other roles and columns pass through unchanged.
    QVariant data(const QModelIndex& index, int role) const override {
        QVariant value = QFileSystemModel::data(index, role);
        if (role == Qt::DecorationRole && index.column() == 0 && value.value<QIcon>().isNull())
            return StandardIcon(isDir(index), fileInfo(index).isSymLink());
        return value;
    }
};

}  // namespace

// ---- Folder model ----------------------------------------------------------

// The entries of one folder, read by their bytes, folders first and then in
// natural name order; read again shortly after the folder changes.
class TFolderModel : public QAbstractListModel {
public:
    // name holds the file system's bytes and is used for paths, lookups and drags. shown is their
    // UTF-8 decoding, used only for display and sorting.
    struct Entry {
        std::string name;
        QString shown;
        bool isDir = false;
        bool isLink = false;
        // shown is left out because it follows from name, so Reload compares listings by name and
        // kind alone.
        bool operator==(const Entry& o) const {
            return std::tie(name, isDir, isLink) == std::tie(o.name, o.isDir, o.isLink);
        }
    };

    // Each change restarts the single-shot timer, so a burst of changes less than 100 ms apart
    // leads to one reread, 100 ms after the last change.
    explicit TFolderModel(QObject* parent) : QAbstractListModel(parent) {
        reload_.setSingleShot(true);
        reload_.setInterval(100);
        connect(&reload_, &QTimer::timeout, this, [this] { Reload(); });
        connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { reload_.start(); });
    }

    // Shows a folder (a clean path); false when it can't be read.
    bool Show(const std::string& folder) {
        // The reset brackets the read so views see the new rows at once. icons_ is sized to match
        // with null icons, which Icon fills on demand.
        beginResetModel();
        folder_ = folder;
        // When the read fails, entries_ is left empty and the list shows no rows, but loaded_
        // still becomes true.
        const bool ok = Read(entries_);
        icons_.assign(entries_.size(), QIcon());
        loaded_ = true;
        endResetModel();
        // Only one folder is watched at a time: the previous one is dropped before the new one is
        // added.
        if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
        // The watcher takes text paths: a folder whose name doesn't decode isn't followed.
        const QString watched = QFile::decodeName(QByteArray::fromStdString(folder));
        if (QFile::encodeName(watched).toStdString() == folder) watcher_.addPath(watched);
        return ok;
    }
    const std::string& Folder() const { return folder_; }
    bool Loaded() const { return loaded_; }
    // No bounds check is made; callers pass rows taken from valid indexes.
    const Entry& At(int row) const { return entries_[static_cast<size_t>(row)]; }
    // Searches by raw bytes and returns -1 when the name is absent. The list uses it to restore
    // the selection and current item after a reset.
    int RowOf(const std::string& name) const {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].name == name) return static_cast<int>(i);
        return -1;
    }
    // The full path of a row's entry.
    std::string PathOf(int row) const { return (folder_ == "/" ? "/" : folder_ + "/") + At(row).name; }

    int rowCount(const QModelIndex& parent) const override {
        // The list is flat: only the invisible root has rows.
        return parent.isValid() ? 0 : static_cast<int>(entries_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount({})) return {};
        const Entry& e = At(index.row());
        if (role == Qt::DisplayRole || role == Qt::EditRole) return e.shown;
        if (role == Qt::DecorationRole) return Icon(index.row());
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // Every valid row can be dragged. No drop flag is set, so drops never reach the model.
        return QAbstractListModel::flags(index) | (index.isValid() ? Qt::ItemIsDragEnabled : Qt::NoItemFlags);
    }

private:
    bool Read(std::vector<Entry>& entries) const {
        entries.clear();
        DIR* dir = opendir(folder_.c_str());
        if (!dir) return false;
        const std::string base = folder_ == "/" ? "/" : folder_ + "/";
        // Only a failed opendir makes Read return false. Entries are gathered until readdir
        // returns null.
        while (const dirent* de = readdir(dir)) {
            Entry e;
            e.name = de->d_name;
            if (e.name == "." || e.name == "..") continue;
            // Invalid UTF-8 shows as replacement characters.
            e.shown = QString::fromUtf8(e.name.data(), static_cast<qsizetype>(e.name.size()));
            const std::string full = base + e.name;
            struct stat st {};
            // lstat sees the link itself while IsFolder follows it, so a link to a folder is both
            // isLink and isDir and sorts among the folders.
            e.isLink = lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
            e.isDir = IsFolder(full);
            entries.push_back(std::move(e));
        }
        closedir(dir);
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            if (a.isDir != b.isDir) return a.isDir;
            const int c = NaturalCompare(a.shown, b.shown);
            // Names in natural-order ties, such as "a7" and "a007", are broken by their bytes,
            // which keeps the order total and stable between reads.
            return c != 0 ? c < 0 : a.name < b.name;
        });
        return true;
    }

    void Reload() {
        std::vector<Entry> fresh;
        // Read's result is ignored, so an unreadable folder gives an empty listing. That listing
        // replaces entries_ unless entries_ is already empty.
        Read(fresh);
        // An unchanged listing skips the reset, so no selection save and restore takes place.
        if (fresh == entries_) return;
        beginResetModel();
        entries_ = std::move(fresh);
        icons_.assign(entries_.size(), QIcon());
        endResetModel();
    }

    // const, but it fills the mutable icons_ cache the first time a row is drawn.
    QIcon Icon(int row) const {
        QIcon& icon = icons_[static_cast<size_t>(row)];
        if (icon.isNull()) {
            const Entry& e = At(row);
            const QString path = QFile::decodeName(QByteArray::fromStdString(PathOf(row)));
            // The theme is only asked when the path survives Qt's file-name encoding unchanged.
            // Otherwise, or when the theme gives nothing, the style's icon is used.
            if (QFile::encodeName(path).toStdString() == PathOf(row)) icon = ThemeIcons().icon(QFileInfo(path));
            if (icon.isNull()) icon = StandardIcon(e.isDir, e.isLink);
        }
        return icon;
    }

    // Holds a clean path with no trailing slash, except for "/".
    std::string folder_ = "/";
    std::vector<Entry> entries_;
    mutable std::vector<QIcon> icons_;
    bool loaded_ = false;
    QFileSystemWatcher watcher_;
    QTimer reload_;
};

// ---- Tree ------------------------------------------------------------------

TJamShellTree::TJamShellTree(QWidget* parent, const QString& name) : QTreeView(parent) {
    setObjectName(name);
    model_ = new TTreeModel(this);
    model_->setReadOnly(true);
    // Only folders (and drives) appear in the tree, never files.
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_->setRootPath(QStringLiteral("/"));
    setModel(model_);
    // Hides every column after the name.
    for (int c = 1; c < model_->columnCount(); ++c) hideColumn(c);
    setHeaderHidden(true);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setAcceptDrops(false);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& cur) {
        // Reports the new current folder with a trailing slash, as SetPath and Path expect.
        if (cur.isValid() && OnChange) OnChange(WithSlash(model_->filePath(cur)));
    });
}

std::string TJamShellTree::SelectedFolder() const {
    const QModelIndex cur = currentIndex();
    // With no current index, "/" is returned.
    return cur.isValid() ? WithSlash(model_->filePath(cur)) : std::string("/");
}

void TJamShellTree::SetSelectedFolder(const std::string& path) {
    const QModelIndex idx = model_->index(QDir::cleanPath(Q(path)));
    // An unknown path is ignored. Returning when the index is already current ends the
    // tree-to-list-to-tree round trip of the link's callbacks.
    if (!idx.isValid() || idx == currentIndex()) return;
    // Expands each ancestor so the selected row is visible before it is scrolled to.
    for (QModelIndex p = idx.parent(); p.isValid(); p = p.parent()) expand(p);
    setCurrentIndex(idx);
    scrollTo(idx);
}

// ---- List ------------------------------------------------------------------

TJamShellList::TJamShellList(QWidget* parent, const QString& name) : QListView(parent) {
    setObjectName(name);
    // Registers this list so SourceOf can find it while it lives.
    LiveLists().insert(this);
    model_ = new TFolderModel(this);
    setModel(model_);
    setIconSize(QSize(16, 16));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDefaultDropAction(Qt::CopyAction);
    // A fresh read of the folder keeps the selection and the current item.
    auto kept = std::make_shared<std::pair<std::vector<std::string>, std::string>>();
    // This runs before entries_ is replaced, so At still reads the old rows.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this, kept] {
        kept->first = SelectedNames();
        const QModelIndex cur = currentIndex();
        kept->second = cur.isValid() ? model_->At(cur.row()).name : std::string();
    });
    connect(model_, &QAbstractItemModel::modelReset, this, [this, kept] {
        // NoUpdate moves the current item without touching the selection. Names that are gone from
        // the new listing are skipped.
        if (const int row = model_->RowOf(kept->second); row >= 0)
            selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::NoUpdate);
        SelectNames(kept->first);
    });
    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& idx) {
        // Activating a folder opens it; activating a file does nothing.
        if (idx.isValid() && model_->At(idx.row()).isDir) SetPath(model_->PathOf(idx.row()));
    });
    // Starts at the root. No OnPathChange handler exists yet, so nothing is reported.
    SetPath("/");
}

TJamShellList::~TJamShellList() { LiveLists().erase(this); }

std::string TJamShellList::Path() const {
    const std::string& folder = model_->Folder();
    // Adds the trailing slash that folder_ lacks: "/home" becomes "/home/", and "/" stays "/".
    return folder == "/" ? folder : folder + "/";
}

bool TJamShellList::Loaded() const { return model_->Loaded(); }

bool TJamShellList::SetPath(const std::string& path) {
    // Example: "/home/u/../x/" becomes "/home/x". Only empty input cleans to an empty path. A
    // relative result is checked against the process's working folder.
    const std::string clean = CleanPath(path);
    if (clean.empty() || !IsFolder(clean)) return false;
    // The same, already loaded folder succeeds without a reset or an OnPathChange call.
    if (clean == model_->Folder() && model_->Loaded()) return true;
    // With the selection cleared, the reset hook saves no names, so no selection carries into the
    // new folder. Only a current item of the same name is kept.
    clearSelection();
    model_->Show(clean);
    // Reported after the model holds the new folder, so Path() is already the new path.
    if (OnPathChange) OnPathChange(Path());
    return true;
}

std::vector<std::string> TJamShellList::SelectedNames() const {
    QModelIndexList rows = selectionModel()->selectedIndexes();
    // selectedIndexes comes in no fixed row order, so the rows are sorted to give the list's
    // order.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<std::string> names;
    for (const QModelIndex& i : rows)
        if (i.isValid() && i.column() == 0) names.push_back(model_->At(i.row()).name);
    return names;
}

void TJamShellList::SelectNames(const std::vector<std::string>& names) {
    // Replaces the selection. Unknown names are ignored.
    clearSelection();
    for (const auto& n : names)
        if (const int row = model_->RowOf(n); row >= 0)
            selectionModel()->select(model_->index(row), QItemSelectionModel::Select);
}

QMenu* TJamShellList::ContextMenuAt(const QPoint& pos) {
    const QModelIndex idx = indexAt(pos);
    if (!idx.isValid()) return nullptr;
    // Right-clicking an unselected item makes it the only selection, while right-clicking a
    // selected item keeps a multiple selection.
    if (!selectionModel()->isSelected(idx))
        selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ShellContextMenu"));
    if (model_->At(idx.row()).isDir) {
        const std::string folder = model_->PathOf(idx.row());
        menu->addAction(QStringLiteral("Open"), this, [this, folder] { SetPath(folder); });
    }
    // The popup menu's actions follow Open, with a separator between them when Open is present.
    if (popup_ && !popup_->actions().isEmpty()) {
        if (!menu->actions().isEmpty()) menu->addSeparator();
        menu->addActions(popup_->actions());
    }
    return menu;
}

void TJamShellList::contextMenuEvent(QContextMenuEvent* event) {
    // The event position is in widget coordinates, but ContextMenuAt and indexAt expect viewport
    // coordinates.
    QMenu* menu = ContextMenuAt(viewport()->mapFrom(this, event->pos()));
    if (!menu) return;
    menu->exec(event->globalPos());
    // exec returns once the menu closes. The menu is then deleted here, since the caller owns it.
    delete menu;
}

QMimeData* TJamShellList::MakeDragData() const {
    auto* data = new QMimeData;
    data->setData(kListFormat, QByteArray::number(reinterpret_cast<quintptr>(this)));
    return data;
}

TJamShellList* TJamShellList::SourceOf(const QMimeData* data) {
    if (!data || !data->hasFormat(kListFormat)) return nullptr;
    bool ok = false;
    // Data that is not a number is refused before any lookup.
    const auto id = data->data(kListFormat).toULongLong(&ok);
    if (!ok) return nullptr;
    // The number is only matched against live lists and never dereferenced, so stale or foreign
    // data gives nullptr.
    for (const TJamShellList* l : LiveLists())
        if (reinterpret_cast<quintptr>(l) == id) return const_cast<TJamShellList*>(l);
    return nullptr;
}

void TJamShellList::startDrag(Qt::DropActions) {
    // No drag starts when nothing is selected.
    if (selectionModel()->selectedIndexes().isEmpty()) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(MakeDragData());
    // Copy is offered both as the only allowed action and as the default, so a target can never
    // make the drag a move.
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

bool TJamShellList::Accepts(const QMimeData* data, TJamShellList** source) {
    *source = SourceOf(data);
    // A drag is refused unless the source is a live list and an OnDragOver handler sets accepted.
    bool accepted = false;
    if (*source && OnDragOver) OnDragOver(*source, accepted);
    return accepted;
}

// Drops never reach the model: only the handlers act on them, as copies.
void TJamShellList::dragEnterEvent(QDragEnterEvent* event) { dragMoveEvent(event); }

void TJamShellList::dragMoveEvent(QDragMoveEvent* event) {
    TJamShellList* source = nullptr;
    if (Accepts(event->mimeData(), &source)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TJamShellList::dropEvent(QDropEvent* event) {
    TJamShellList* source = nullptr;
    if (!Accepts(event->mimeData(), &source)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The list accepts the drop but does nothing to the files itself; any action is left to
    // OnDragDrop.
    if (OnDragDrop) OnDragDrop(source);
}

// ---- Link ------------------------------------------------------------------

TJamShellLink::TJamShellLink(TJamShellTree* tree, TJamShellList* list) {
    // Each callback calls the other view's setter. Repeats stop because SetPath returns early for
    // an unchanged folder and SetSelectedFolder returns early for the current index. The lambdas
    // hold the raw view pointers.
    tree->OnChange = [list](const std::string& path) { list->SetPath(path); };
    list->OnPathChange = [tree](const std::string& path) { tree->SetSelectedFolder(path); };
    // The tree starts out on the list's folder.
    tree->SetSelectedFolder(list->Path());
}

}  // namespace vt
