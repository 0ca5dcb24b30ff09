/*
 * Turns a source file name into the names written on the disc. WrittenAs cleans it (control
 * characters, backslash and ";" become "_", as do names of dots alone) and fits that readable form
 * with FitLongName. When fitting changed the name, it fits it again with a tail hashed from the
 * source name, so that cut names stay distinct. Verbatim tells whether the source name can go on
 * the disc unchanged.
 */
#include "CDR/tnNames.h"

#include <algorithm>
#include <cstdint>

#include "CDR/tnISOLib.h"

namespace {

bool Unclean(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return c == '\\' || u < 32 || u == 127;
}

}  // namespace

std::string CleanName(std::string s) {
    std::replace_if(s.begin(), s.end(), Unclean, '_');
    if (s == "." || s == "..") s.assign(s.size(), '_');
    return s;
}

bool DotsAlone(const std::string& name) {
    return !name.empty() && name.find_first_not_of('.') == std::string::npos;
}

std::string Readable(std::string name) {
    std::replace(name.begin(), name.end(), ';', '_');
    // Names of dots alone, such as "...", become as many underscores.
    if (DotsAlone(name)) name.assign(name.size(), '_');
    return name;
}

char16_t ReadUnit(char16_t u) {
    return u < 32 || u == 127 || u == u'/' || u == u'\\' ? u'_' : u;
}

std::string DiscName(const std::string& written) {
    std::u16string units = DecodeLongName(written);
    for (char16_t& u : units) u = ReadUnit(u);
    return EncodeLongName(units);
}

bool Verbatim(const std::string& came) {
    if (came.empty() || DotsAlone(came)) return false;
    bool ascii = true;
    for (char c : came) {
        if (Unclean(c) || c == ';' || c == '/') return false;
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) return came.size() <= kMaxJolietName;
    // Non-ASCII names must fit in units and read back unchanged after ReadUnit.
    return LongNameUnits(came) <= kMaxJolietName && DiscName(came) == came;
}

std::string CutTail(const std::string& came) {
    // A multiply-xor pass over the bytes followed by the mixing steps gives 64 bits.
    uint64_t h = 14695981039346656037ull;
    for (char c : came) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    // Every bit of the name reaches every letter.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    std::string tail = "~";
    // Thirteen base-26 digits are written as letters A to Z after "~", 14 characters in all.
    for (int i = 0; i < 13; ++i, h /= 26) tail += static_cast<char>('A' + h % 26);
    return tail;
}

TWritten WrittenAs(const std::string& came) {
    TWritten w;
    w.Readable = Readable(CleanName(came));
    w.Plain = FitLongName(w.Readable);
    w.Own = w.Plain == w.Readable ? w.Plain : FitLongName(w.Readable, CutTail(came));
    w.Verbatim = Verbatim(came);
    return w;
}

std::string Counted(const TWritten& w, const std::string& tail) { return FitLongName(w.Readable, tail); }
