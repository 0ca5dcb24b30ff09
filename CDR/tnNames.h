#pragma once
// How the tree writes a long name, and how a written name reads back from a
// disc: the one description that the tree's additions and the session
// import both read.
#include <cstddef>
#include <string>

// '\' would split a tree path and control characters have no place in a
// directory record; "." and ".." would name the folder or its parent: such
// characters become '_'.
std::string CleanName(std::string s);
// A Joliet name of dots alone would name the folder or its parent to a
// reader, and a ';' ends a name where its version begins: such dots, and
// every ';', become '_'.
bool DotsAlone(const std::string& name);
std::string Readable(std::string name);

// The name that a written long name reads back as from a Joliet record: its
// UTF-16 units as UTF-8, a byte that is no UTF-8 as the character of that
// value, and what a record can't hold as '_'.
std::string DiscName(const std::string& written);
// The character that a Joliet record's unit u is read as.
char16_t ReadUnit(char16_t u);

// True when a source named came is written under that very name: nothing
// in it is cleaned, made readable or spelled otherwise, and it fits.
bool Verbatim(const std::string& came);

// The tail of a long name cut to fit: '~' and 13 capital letters made from
// the name it came as, so the same name is cut the same way beside any
// siblings. No digit follows its '~': it never reads as a counter.
std::string CutTail(const std::string& came);

// How the tree writes the long name of a source that came as came.
struct TWritten {
    std::string Readable;  // cleaned, before any cut
    std::string Plain;     // cut to fit, no tail
    std::string Own;       // what it is written as alone: Plain, or cut with its tail
    bool Verbatim = false;
    bool Cut() const { return Own != Plain; }
};
TWritten WrittenAs(const std::string& came);
// The name with a counter's tail ("~N") in place, written when Own is
// taken; a tail of N's length in other characters shows where it goes.
std::string Counted(const TWritten& w, const std::string& tail);

// The counters ~N of a name (N of 1 to 9 digits, no leading 0): where each
// '~' stands and how many digits follow it.
template <class Each>
void ForEachCounter(const std::string& name, Each each) {
    for (size_t at = name.find('~'); at != std::string::npos; at = name.find('~', at + 1)) {
        size_t end = at + 1;
        while (end < name.size() && end - at <= 9 && name[end] >= '0' && name[end] <= '9') ++end;
        if (end > at + 1 && name[at + 1] != '0') each(at, end - at - 1);
    }
}
