#pragma once
// Exceptions that carry a message text, as the class library raises them.
#include <stdexcept>
#include <string>

namespace rt {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A failed assertion (a transport without its entry points, and the like).
class EAssertionFailed : public Exception {
public:
    using Exception::Exception;
};

// Raises EAssertionFailed with the class library's text,
// "Assertion failure (<file name>, line <line>)"; the file is named without
// its folder. Use RT_ASSERT.
[[noreturn]] void AssertionFailed(const char* file, int line);
#define RT_ASSERT(cond) ((cond) ? void(0) : ::rt::AssertionFailed(__FILE__, __LINE__))

// A text that does not convert to a number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A stream or file that cannot be read or written.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

// Converts decimal text to an integer; raises EConvertError naming the text.
int StrToInt(const std::string& s);

}  // namespace rt
