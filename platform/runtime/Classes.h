#pragma once
// Base objects, string lists, memory streams and the critical section.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rt {

// Root of every object that can be an event's sender.
class TObject {
public:
    virtual ~TObject() = default;
};

// A component: an object with an owner (not owned by it here: owners hold
// their components by value or unique_ptr) and a name.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner = nullptr) : owner_(owner) {}
    TComponent* Owner() const { return owner_; }
    std::string Name;
    intptr_t Tag = 0;

private:
    TComponent* owner_;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

class TStringList {
public:
    void Add(const std::string& s) { items_.push_back(s); }
    void Clear() { items_.clear(); }
    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& operator[](int i) const { return items_.at(static_cast<size_t>(i)); }
    std::string& operator[](int i) { return items_.at(static_cast<size_t>(i)); }
    int IndexOf(const std::string& s) const;
    // Lines joined, each followed by "\n".
    std::string Text() const;
    const std::vector<std::string>& Items() const { return items_; }

private:
    std::vector<std::string> items_;
};

// A growable block of bytes with a position, as the class library's memory stream.
class TMemoryStream {
public:
    int64_t Size() const { return static_cast<int64_t>(data_.size()); }
    int64_t Position() const { return pos_; }
    void SetPosition(int64_t p);
    // Writes n bytes at the position, growing the stream as needed.
    void Write(const void* buf, size_t n);
    // Reads up to n bytes from the position; returns the count read.
    size_t Read(void* buf, size_t n);
    // Empties the stream and releases its memory.
    void Clear();
    // Makes room for n bytes in all, so that writes up to that size never
    // move the contents. Size and position stay.
    void Reserve(size_t n) { data_.reserve(n); }
    size_t Capacity() const { return data_.capacity(); }
    // Writes the whole stream to a file, replacing it; raises EStreamError.
    void SaveToFile(const std::string& path) const;
    const uint8_t* Memory() const { return data_.data(); }
    uint8_t* Memory() { return data_.data(); }

private:
    std::vector<uint8_t> data_;
    int64_t pos_ = 0;
};

class TCriticalSection {
public:
    void Enter() { m_.lock(); }
    void Leave() { m_.unlock(); }
    // For std::lock_guard and std::unique_lock.
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }

private:
    std::mutex m_;
};

void Sleep(unsigned milliseconds);

}  // namespace rt
