#pragma once
// The lines of a multi-line text control, as the debug log sees them.
// A TMemoLink names a memo without owning it and goes null when the memo is
// destroyed, so that no line reaches a memo that no longer exists. Memos are
// made, used and destroyed on the main thread.
#include <memory>
#include <string>
#include <vector>

namespace rt {

class TMemo {
public:
    TMemo() : self_(std::make_shared<TMemo*>(this)) {}
    TMemo(const TMemo&) = delete;
    TMemo& operator=(const TMemo&) = delete;
    virtual ~TMemo() { *self_ = nullptr; }

    // Appends one line at the end.
    virtual void AddLine(const std::string& line) = 0;

private:
    friend class TMemoLink;
    std::shared_ptr<TMemo*> self_;
};

class TMemoLink {
public:
    TMemoLink() = default;
    TMemoLink(TMemo* memo) { *this = memo; }  // NOLINT: a link is made from a memo
    TMemoLink& operator=(TMemo* memo) {
        if (memo) ref_ = memo->self_; else ref_.reset();
        return *this;
    }
    // The memo, or nullptr when none was set or it has been destroyed.
    TMemo* get() const {
        auto p = ref_.lock();
        return p ? *p : nullptr;
    }
    explicit operator bool() const { return get() != nullptr; }

private:
    std::weak_ptr<TMemo*> ref_;
};

// A memo that only keeps its lines, for programs without a window and for tests.
class TLinesMemo : public TMemo {
public:
    void AddLine(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

}  // namespace rt
