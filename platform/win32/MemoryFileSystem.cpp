/*
 * Keeps an in-memory folder tree that tests fill through AddDir and AddFile, and that searches
 * read through the FolderSource interface. Each node owns its children in a name-sorted map, so
 * Names lists them in byte order. The root is its own parent, so ".." at the top stays at the
 * root. Make builds the paths for the add calls and rejects conflicts with invalid_argument. Find
 * resolves paths for Names and Stat and reports ENOENT or ENOTDIR. FindFirst, FindNext and
 * FindClose hand this tree to the shared search code in detail.
 */
#include <cerrno>
#include <map>
#include <memory>
#include <stdexcept>

#include "win32/FileSearch.h"
#include "win32/SearchEngine.h"

namespace w32 {

struct MemoryFileSystem::Impl : detail::FolderSource {
    struct Node {
        Node* parent = nullptr;
        bool dir = true;
        bool readOnly = false;
        int64_t size = 0;
        int64_t mtime = 0;
        uint64_t ino = 0;
        std::map<std::string, std::unique_ptr<Node>> children;
    };

    Node root;
    // Inode numbers are handed out in creation order. 1 is the root's, so new nodes start at 2.
    uint64_t nextIno = 2;

    Impl() {
        root.parent = &root;
        root.ino = 1;
        root.mtime = 315532800;
    }

    // Splits on '/' and drops empty parts, so every path is taken from the root. "/a//b/" gives
    // {"a", "b"}, and "" gives nothing.
    static std::vector<std::string> Components(const std::string& path) {
        std::vector<std::string> out;
        size_t i = 0;
        while (i <= path.size()) {
            const size_t j = std::min(path.find('/', i), path.size());
            if (j > i) out.push_back(path.substr(i, j - i));
            i = j + 1;
        }
        return out;
    }

    // The node of a path, or nullptr with err set.
    Node* Find(const std::string& path, int& err) {
        Node* n = &root;
        for (const auto& c : Components(path)) {
            // A component after a file fails with ENOTDIR, even when it is "." or "..".
            if (!n->dir) {
                err = ENOTDIR;
                return nullptr;
            }
            if (c == ".") continue;
            if (c == "..") {
                n = n->parent;
                continue;
            }
            auto it = n->children.find(c);
            if (it == n->children.end()) {
                err = ENOENT;
                return nullptr;
            }
            n = it->second.get();
        }
        return n;
    }

    // Makes or finds the node of a path; folders on the way are made as needed.
    Node* Make(const std::string& path, bool dir) {
        const auto comps = Components(path);
        if (comps.empty()) {
            if (!dir) throw std::invalid_argument("no file name in \"" + path + "\"");
            return &root;
        }
        Node* n = &root;
        for (size_t i = 0; i < comps.size(); ++i) {
            const std::string& c = comps[i];
            if (c == "." || c == "..")
                throw std::invalid_argument("\".\" and \"..\" are not names: \"" + path + "\"");
            const bool lastOne = i + 1 == comps.size();
            // operator[] inserts an empty slot for a new name, which the branch below fills.
            auto& slot = n->children[c];
            if (!slot) {
                slot = std::make_unique<Node>();
                slot->parent = n;
                slot->ino = nextIno++;
                slot->mtime = 315532800;
                // Folders on the way are always made as folders; only the last part takes `dir`.
                slot->dir = !lastOne || dir;
            } else if (!slot->dir && !lastOne) {
                throw std::invalid_argument("\"" + c + "\" in \"" + path + "\" is a file");
            } else if (lastOne && slot->dir != dir) {
                throw std::invalid_argument("\"" + path + "\" exists as a " +
                                            (slot->dir ? "folder" : "file"));
            }
            n = slot.get();
        }
        return n;
    }

    int Names(const std::string& folder, std::vector<std::string>& names) override {
        int err = 0;
        Node* n = Find(folder, err);
        if (!n) return err;
        if (!n->dir) return ENOTDIR;
        for (const auto& [name, child] : n->children) names.push_back(name);
        return 0;
    }

    int Stat(const std::string& folder, const std::string& name, detail::Entry& e) override {
        int err = 0;
        // Components drops the doubled slash when folder already ends in '/'.
        Node* n = Find(folder + "/" + name, err);
        if (!n) return err;
        e.dir = n->dir;
        e.readOnly = n->readOnly;
        e.size = n->size;
        e.mtime = n->mtime;
        // Every node reports device 1, so the inode alone tells nodes apart.
        e.dev = 1;
        e.ino = n->ino;
        return 0;
    }
};

MemoryFileSystem::MemoryFileSystem() : impl_(std::make_unique<Impl>()) {}
MemoryFileSystem::~MemoryFileSystem() = default;

void MemoryFileSystem::AddDir(const std::string& path, int64_t mtime) {
    impl_->Make(path, true)->mtime = mtime;
}

void MemoryFileSystem::AddFile(const std::string& path, int64_t size, int64_t mtime,
                               bool readOnly) {
    if (size < 0) throw std::invalid_argument("negative size for \"" + path + "\"");
    Impl::Node* n = impl_->Make(path, false);
    n->size = size;
    n->mtime = mtime;
    n->readOnly = readOnly;
}

int MemoryFileSystem::FindFirst(const std::string& path, int32_t attr, TSearchRec& sr) {
    return detail::FindFirstIn(*impl_, path, attr, sr);
}

int MemoryFileSystem::FindNext(TSearchRec& sr) { return detail::FindNextIn(sr); }

void MemoryFileSystem::FindClose(TSearchRec& sr) { detail::FindCloseIn(sr); }

}  // namespace w32
