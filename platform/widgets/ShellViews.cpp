#include "widgets/ShellViews.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMenu>
#include <QMimeData>
#include <algorithm>
#include <set>

namespace vt {

namespace {

const QString kListFormat = QStringLiteral("application/x-vt-shell-list");

std::set<const TJamShellList*>& LiveLists() {
    static std::set<const TJamShellList*> lists;
    return lists;
}

std::string WithSlash(const QString& path) {
    std::string s = QDir::cleanPath(path).toLocal8Bit().toStdString();
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

QString Q(const std::string& s) { return QString::fromLocal8Bit(s.c_str()); }

}  // namespace

// ---- Tree ------------------------------------------------------------------

TJamShellTree::TJamShellTree(QWidget* parent, const QString& name) : QTreeView(parent) {
    setObjectName(name);
    model_ = new QFileSystemModel(this);
    model_->setReadOnly(true);
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_->setRootPath(QStringLiteral("/"));
    setModel(model_);
    for (int c = 1; c < model_->columnCount(); ++c) hideColumn(c);
    setHeaderHidden(true);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setAcceptDrops(false);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& cur) {
        if (cur.isValid() && OnChange) OnChange(WithSlash(model_->filePath(cur)));
    });
}

std::string TJamShellTree::SelectedFolder() const {
    const QModelIndex cur = currentIndex();
    return cur.isValid() ? WithSlash(model_->filePath(cur)) : std::string("/");
}

void TJamShellTree::SetSelectedFolder(const std::string& path) {
    const QModelIndex idx = model_->index(QDir::cleanPath(Q(path)));
    if (!idx.isValid() || idx == currentIndex()) return;
    for (QModelIndex p = idx.parent(); p.isValid(); p = p.parent()) expand(p);
    setCurrentIndex(idx);
    scrollTo(idx);
}

// ---- List ------------------------------------------------------------------

TJamShellList::TJamShellList(QWidget* parent, const QString& name) : QListView(parent) {
    setObjectName(name);
    LiveLists().insert(this);
    model_ = new QFileSystemModel(this);
    model_->setReadOnly(true);
    model_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    model_->sort(0, Qt::AscendingOrder);
    setModel(model_);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDefaultDropAction(Qt::CopyAction);
    connect(model_, &QFileSystemModel::directoryLoaded, this, [this](const QString& dir) {
        if (QDir::cleanPath(dir) != QDir::cleanPath(model_->rootPath())) return;
        // Items in name order as soon as the folder is read.
        model_->sort(0, Qt::AscendingOrder);
        loaded_ = true;
    });
    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& idx) {
        if (model_->isDir(idx)) SetPath(WithSlash(model_->filePath(idx)));
    });
    SetPath("/");
}

TJamShellList::~TJamShellList() { LiveLists().erase(this); }

std::string TJamShellList::Path() const { return WithSlash(model_->rootPath()); }

bool TJamShellList::SetPath(const std::string& path) {
    const QString clean = QDir::cleanPath(Q(path));
    if (clean.isEmpty() || !QFileInfo(clean).isDir()) return false;
    if (clean == QDir::cleanPath(model_->rootPath()) && rootIndex().isValid()) return true;
    loaded_ = false;
    clearSelection();
    setRootIndex(model_->setRootPath(clean));
    if (OnPathChange) OnPathChange(Path());
    return true;
}

std::vector<std::string> TJamShellList::SelectedNames() const {
    QModelIndexList rows = selectionModel()->selectedIndexes();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<std::string> names;
    for (const QModelIndex& i : rows)
        if (i.column() == 0 && i.parent() == rootIndex()) names.push_back(model_->fileName(i).toLocal8Bit().toStdString());
    return names;
}

void TJamShellList::SelectNames(const std::vector<std::string>& names) {
    clearSelection();
    for (const auto& n : names) {
        const QModelIndex idx = model_->index(QDir(model_->rootPath()).filePath(Q(n)));
        if (idx.isValid()) selectionModel()->select(idx, QItemSelectionModel::Select);
    }
}

QMenu* TJamShellList::ContextMenuAt(const QPoint& pos) {
    const QModelIndex idx = indexAt(pos);
    if (!idx.isValid()) return nullptr;
    if (!selectionModel()->isSelected(idx))
        selectionModel()->select(idx, QItemSelectionModel::ClearAndSelect);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ShellContextMenu"));
    if (model_->isDir(idx)) {
        const std::string folder = WithSlash(model_->filePath(idx));
        menu->addAction(QStringLiteral("Open"), this, [this, folder] { SetPath(folder); });
    }
    if (popup_ && !popup_->actions().isEmpty()) {
        if (!menu->actions().isEmpty()) menu->addSeparator();
        menu->addActions(popup_->actions());
    }
    return menu;
}

void TJamShellList::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = ContextMenuAt(viewport()->mapFrom(this, event->pos()));
    if (!menu) return;
    menu->exec(event->globalPos());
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
    const auto id = data->data(kListFormat).toULongLong(&ok);
    if (!ok) return nullptr;
    for (const TJamShellList* l : LiveLists())
        if (reinterpret_cast<quintptr>(l) == id) return const_cast<TJamShellList*>(l);
    return nullptr;
}

void TJamShellList::startDrag(Qt::DropActions) {
    if (selectionModel()->selectedIndexes().isEmpty()) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(MakeDragData());
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

bool TJamShellList::Accepts(const QMimeData* data, TJamShellList** source) {
    *source = SourceOf(data);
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
    if (OnDragDrop) OnDragDrop(source);
}

// ---- Link ------------------------------------------------------------------

TJamShellLink::TJamShellLink(TJamShellTree* tree, TJamShellList* list) {
    tree->OnChange = [list](const std::string& path) { list->SetPath(path); };
    list->OnPathChange = [tree](const std::string& path) { tree->SetSelectedFolder(path); };
    tree->SetSelectedFolder(list->Path());
}

}  // namespace vt
