#pragma once
// Views of the file system: a folder tree, a file list with the shown folder
// as its Path, and the link that keeps them on the same folder.
//
// Both views only show: their models are read-only and accept no drops, so
// nothing dragged onto them ever moves or deletes the user's files. A drag
// started in a list carries the list it came from in its own data; a list
// reports drags over it and drops on it through OnDragOver and OnDragDrop.
#include <QListView>
#include <QTreeView>
#include <functional>
#include <string>
#include <vector>

class QFileSystemModel;
class QMenu;
class QMimeData;

namespace vt {

class TFolderModel;
class TJamShellList;

class TJamShellTree : public QTreeView {
    Q_OBJECT
public:
    explicit TJamShellTree(QWidget* parent = nullptr, const QString& name = {});
    // The selected folder's path, ending in '/'.
    std::string SelectedFolder() const;
    void SetSelectedFolder(const std::string& path);
    // Runs when the user selects another folder.
    std::function<void(const std::string& path)> OnChange;

private:
    QFileSystemModel* model_;
};

// Lists every entry of its folder, hidden ones included, folders first, and
// follows changes of the folder. Paths and names are the file system's own
// bytes: a name that is not valid UTF-8 is shown with replacement characters
// and still selected, dragged and copied by its real bytes.
class TJamShellList : public QListView {
    Q_OBJECT
public:
    explicit TJamShellList(QWidget* parent = nullptr, const QString& name = {});
    ~TJamShellList() override;

    // The shown folder's path, ending in '/'.
    std::string Path() const;
    // Shows another folder; a path that is not a folder is refused (false).
    bool SetPath(const std::string& path);
    // The names of the selected items, in the list's order.
    std::vector<std::string> SelectedNames() const;
    // Selects the items of these names (tests and keyboard-free use).
    void SelectNames(const std::vector<std::string>& names);
    // True once the shown folder's entries are all in the list.
    bool Loaded() const;

    // Entries added to the menu of a right-clicked item.
    void SetPopupMenu(QMenu* menu) { popup_ = menu; }
    // The menu for an item at a position in the viewport, or nullptr on the
    // empty background. The caller owns it.
    QMenu* ContextMenuAt(const QPoint& pos);

    // Set accepted to take a drag whose source is a list.
    std::function<void(TJamShellList* source, bool& accepted)> OnDragOver;
    std::function<void(TJamShellList* source)> OnDragDrop;
    // Runs when Path changes (the user opened a folder, or SetPath).
    std::function<void(const std::string& path)> OnPathChange;

    // The drag data a drag from this list carries.
    QMimeData* MakeDragData() const;
    // The live list that drag data came from, or nullptr.
    static TJamShellList* SourceOf(const QMimeData* data);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool Accepts(const QMimeData* data, TJamShellList** source);

    TFolderModel* model_;
    QMenu* popup_ = nullptr;
};

// Keeps a tree and a list on the same folder.
class TJamShellLink {
public:
    TJamShellLink(TJamShellTree* tree, TJamShellList* list);
};

}  // namespace vt
