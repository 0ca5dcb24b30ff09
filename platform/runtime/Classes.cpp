/*
 * Runtime helpers: an assertion that raises, strict integer parsing, string-list lookup and text,
 * and a byte stream held in a vector. Stream writes grow the vector and leave the position after
 * the bytes written; reads stop at the end and report how many they got.
 */
#include "runtime/Classes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "runtime/Exceptions.h"

namespace rt {

void AssertionFailed(const char* file, int line) {
    const char* name = std::strrchr(file, '/');
    name = name ? name + 1 : file;
    char text[512];
    std::snprintf(text, sizeof text, "%s (%s, line %d)", "Assertion failure", name, line);
    throw EAssertionFailed(text);
}

int StrToInt(const std::string& s) {
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    if (i == s.size()) throw EConvertError("'" + s + "' is not a valid integer value");
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') throw EConvertError("'" + s + "' is not a valid integer value");
        v = v * 10 + (s[i] - '0');
        // The bound is 2147483648 so that '-2147483648' survives to the negation; '2147483648'
        // itself then fails the next check. Testing after each digit also stops v from overflowing
        // on long inputs.
        if (v > 2147483648LL) throw EConvertError("'" + s + "' is not a valid integer value");
    }
    if (neg) v = -v;
    if (v > 2147483647LL) throw EConvertError("'" + s + "' is not a valid integer value");
    return static_cast<int>(v);
}

int TStringList::IndexOf(const std::string& s) const {
    auto it = std::find(items_.begin(), items_.end(), s);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

std::string TStringList::Text() const {
    std::string out;
    for (const auto& s : items_) out += s + "\n";
    return out;
}

void TMemoryStream::SetPosition(int64_t p) {
    pos_ = std::clamp<int64_t>(p, 0, Size());
}

void TMemoryStream::Write(const void* buf, size_t n) {
    if (n == 0) return;
    const size_t end = static_cast<size_t>(pos_) + n;
    if (end > data_.size()) data_.resize(end);
    std::memcpy(data_.data() + pos_, buf, n);
    pos_ = static_cast<int64_t>(end);
}

size_t TMemoryStream::Read(void* buf, size_t n) {
    // Cannot wrap: SetPosition clamps to Size, and Write leaves the position at the end it wrote.
    const size_t avail = data_.size() - static_cast<size_t>(pos_);
    n = std::min(n, avail);
    if (n) std::memcpy(buf, data_.data() + pos_, n);
    pos_ += static_cast<int64_t>(n);
    return n;
}

void TMemoryStream::Clear() {
    std::vector<uint8_t>().swap(data_);
    pos_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw EStreamError("Cannot create file \"" + path + "\". " + std::strerror(errno));
    const size_t n = data_.empty() ? 0 : std::fwrite(data_.data(), 1, data_.size(), f);
    const bool ok = n == data_.size();
    // errno is saved before fclose may change it, so a short write reports its own cause, while a
    // failed close alone reports the close's.
    const int err = errno;
    if (std::fclose(f) != 0 || !ok)
        throw EStreamError("Error writing file \"" + path + "\". " + std::strerror(ok ? errno : err));
}

void Sleep(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace rt
