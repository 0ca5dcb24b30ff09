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
