// The shell views on a real folder: what they list, how they name and show
// it, and how they follow changes.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "widgets/ShellViews.h"

namespace fs = std::filesystem;
using vt::TJamShellList;
using vt_test::TempDir;
using vt_test::WriteFile;

namespace {

// Not valid UTF-8: a lone continuation byte and an overlong form.
const std::string kBadFile = "bad\x80name\xc0\xaf.txt";
// A folder name that is also not valid UTF-8; the byte 0xFF never occurs in UTF-8.
const std::string kBadFolder = "dir\xff";

// Index of a row in the folder the list shows, which is the view's root index, in column 0.
QModelIndex Row(TJamShellList& list, int row) { return list.model()->index(row, 0, list.rootIndex()); }

// Display text of every row, in the order the view shows them.
std::vector<QString> Shown(TJamShellList& list) {
    std::vector<QString> shown;
    for (int r = 0; r < list.model()->rowCount(list.rootIndex()); ++r)
        shown.push_back(Row(list, r).data(Qt::DisplayRole).toString());
    return shown;
}

// Renders the row's icon at 16x16, so icons can be compared by their pixels.
QImage IconImage(const QModelIndex& index) {
    return index.data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage();
}

}  // namespace

// Seven rows: folders first, then files, hidden ones included. Files sort without regard to case,
// with runs of digits compared as numbers, so file9.txt comes before File10.txt.
TEST(ShellList, ListsEveryEntryByItsOwnBytesFoldersFirst) {
    TempDir dir;
    WriteFile(dir / "f/plain.txt", std::string("p"));
    WriteFile(dir / "f/.hidden", std::string("h"));
    WriteFile(dir / ("f/" + kBadFile), std::string("b"));
    WriteFile(dir / "f/File10.txt", std::string("10"));
    WriteFile(dir / "f/file9.txt", std::string("9"));
    vt_test::MakeDirs(dir / ("f/" + kBadFolder));
    vt_test::MakeDirs(dir / "f/sub");
    TJamShellList list;
    ASSERT_TRUE(list.SetPath(dir / "f"));
    EXPECT_TRUE(list.Loaded());
    // The path comes back with a trailing slash.
    EXPECT_EQ(list.Path(), dir / "f/");
    const std::vector<QString> shown = Shown(list);
    ASSERT_EQ(shown.size(), 7u);
    // The display text of an undecodable name is lossy, with replacement characters, while
    // selection keeps the real bytes.
    EXPECT_EQ(shown[0], QString::fromUtf8("dir\xff"));
    EXPECT_EQ(shown[1], "sub");
    EXPECT_EQ(std::vector<QString>(shown.begin() + 2, shown.end()),
              (std::vector<QString>{".hidden", QString::fromUtf8(kBadFile.c_str()), "file9.txt", "File10.txt",
                                    "plain.txt"}));
    EXPECT_TRUE(shown[3].contains(QChar::ReplacementCharacter));

    // Selected by its real bytes, so it can be copied.
    list.SelectNames({kBadFile, ".hidden", kBadFolder});
    // SelectedNames returns names in row order, not in the order they were given.
    EXPECT_EQ(list.SelectedNames(), (std::vector<std::string>{kBadFolder, ".hidden", kBadFile}));
    // Opening the undecodable folder shows it by its real path.
    WriteFile(dir / ("f/" + kBadFolder + "/inner.txt"), std::string("i"));
    // Emitting activated on the folder row opens it, as a double click would.
    emit list.activated(Row(list, 0));
    EXPECT_EQ(list.Path(), dir / ("f/" + kBadFolder + "/"));
    EXPECT_EQ(Shown(list), std::vector<QString>{"inner.txt"});
}

TEST(ShellList, PathIsCleanedAndOnlyFoldersAreShown) {
    TempDir dir;
    vt_test::MakeDirs(dir / "a/b");
    WriteFile(dir / "a/file", std::string("x"));
    TJamShellList list;
    struct Case {
        std::string path;
        bool shown;
        std::string after;
    };
    // The cases run in order, and each expected path follows the last one that succeeded. Dots and
    // doubled slashes are cleaned out. A file, a missing path or an empty string returns false and
    // keeps the previous folder.
    for (const Case& c : {Case{dir / "a//b/./", true, dir / "a/b/"}, Case{dir / "a/b/../", true, dir / "a/"},
                          Case{dir / "a/file", false, dir / "a/"}, Case{dir / "missing", false, dir / "a/"},
                          Case{"", false, dir / "a/"}, Case{"/", true, "/"}}) {
        EXPECT_EQ(list.SetPath(c.path), c.shown) << c.path;
        EXPECT_EQ(list.Path(), c.after) << c.path;
    }
}

TEST(ShellList, FollowsChangesOfItsFolderAndKeepsTheSelection) {
    TempDir dir;
    WriteFile(dir / "f/a.txt", std::string("a"));
    WriteFile(dir / "f/b.txt", std::string("b"));
    TJamShellList list;
    ASSERT_TRUE(list.SetPath(dir / "f"));
    list.SelectNames({"b.txt"});
    WriteFile(dir / "f/c.txt", std::string("c"));
    // qWaitFor pumps events so the list's change notice can arrive, waiting up to 10 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(list).size() == 3; }, 10000));
    EXPECT_EQ(list.SelectedNames(), std::vector<std::string>{"b.txt"});
    fs::remove(dir / "f/b.txt");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(list).size() == 2; }, 10000));
    // Removing the selected file also removes it from the selection.
    EXPECT_TRUE(list.SelectedNames().empty());
}

TEST(ShellViews, FoldersAndFilesShowTheirOwnIcons) {
    TempDir dir;
    WriteFile(dir / "f/file.txt", std::string("x"));
    WriteFile(dir / ("f/" + kBadFile), std::string("x"));
    vt_test::MakeDirs(dir / "f/sub/deeper");
    TJamShellList list;
    ASSERT_TRUE(list.SetPath(dir / "f"));
    // Folders come first, so row 0 is sub, and rows 1 and 2 are the two files, the undecodable one
    // among them.
    ASSERT_EQ(Shown(list).size(), 3u);
    const QImage folder = IconImage(Row(list, 0));
    const QImage file = IconImage(Row(list, 1));
    ASSERT_FALSE(folder.isNull());
    ASSERT_FALSE(file.isNull());
    EXPECT_NE(folder, file);
    // The undecodable file still gets the ordinary file icon.
    EXPECT_EQ(IconImage(Row(list, 2)), file);

    vt::TJamShellTree tree;
    tree.SetSelectedFolder(dir / "f/sub");
    // The tree selects the folder later, so wait until it has a current index.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree.currentIndex().isValid(); }, 10000));
    const QImage treeFolder = IconImage(tree.currentIndex());
    ASSERT_FALSE(treeFolder.isNull());
    // The tree's folder icon matches the list's.
    EXPECT_EQ(treeFolder, folder);
}
