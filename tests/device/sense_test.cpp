// Failure decoding: the additional-sense table and the texts a failed
// request leaves in LastError, LastSense and TargetBusy.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CDR/tnDrvLib.h"
#include "CDR/tnSense.h"
#include "support/sim/MmcDrive.h"

namespace {

using Pair = std::pair<int, int>;

// Reads a file from the VT_DEVICE_DATA directory and returns its lines, without empty lines or
// lines starting with '#'. If the file cannot be opened, a non-fatal failure is recorded and the
// result is empty, so the size assertions of the callers catch it.
std::vector<std::string> DataLines(const std::string& name) {
    std::ifstream in(std::string(VT_DEVICE_DATA) + "/" + name);
    EXPECT_TRUE(in) << name;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    return lines;
}

// "00h: 00h-06h, 11h-17h; 01h: 00h; ..." up to the final full stop.
std::set<Pair> ExpectedPairs() {
    std::string listing;
    // All lines are joined with a space so that a listing wrapped over several lines parses as one
    // text. The added space keeps a token at the end of one line apart from the first token of the
    // next.
    for (const auto& line : DataLines("sense_pairs.txt")) listing += line + ' ';
    // Drops trailing spaces and 'h' suffixes and leading spaces, then parses base 16. For example
    // " 11h" becomes 0x11. An empty or non-hex token makes std::stoi throw, which fails the test.
    const auto hex = [](std::string v) {
        while (!v.empty() && (v.back() == ' ' || v.back() == 'h')) v.pop_back();
        while (!v.empty() && v.front() == ' ') v.erase(v.begin());
        return std::stoi(v, nullptr, 16);
    };
    std::set<Pair> pairs;
    // Only the text before the first full stop is parsed. If there is no full stop, find returns
    // npos and substr keeps the whole listing.
    std::istringstream in(listing.substr(0, listing.find('.')));
    for (std::string ascEntry; std::getline(in, ascEntry, ';');) {
        const auto colon = ascEntry.find(':');
        EXPECT_NE(colon, std::string::npos) << ascEntry;
        // An entry without a colon has no ASC, so it is reported and skipped rather than parsed
        // from a wrong position.
        if (colon == std::string::npos) continue;
        const int asc = hex(ascEntry.substr(0, colon));
        std::istringstream values(ascEntry.substr(colon + 1));
        // Each comma-separated value is either one qualifier or a range "lo-hi". Under ASC 00h,
        // "00h-06h" inserts the seven pairs (0,0) to (0,6). With no dash, hi equals lo. A range
        // written high to low inserts nothing, and a repeated pair collapses in the set.
        for (std::string value; std::getline(values, value, ',');) {
            const auto dash = value.find('-');
            const int lo = hex(value.substr(0, dash));
            const int hi = dash == std::string::npos ? lo : hex(value.substr(dash + 1));
            for (int q = lo; q <= hi; ++q) pairs.insert({asc, q});
        }
    }
    return pairs;
}

// One line of sense_texts.txt. proposed is true only when the line's kind token is "p".
struct StatedText {
    bool proposed;
    std::string text;
};

// Parses lines of the form "kind ASC ASCQ text" with hex codes. The in.get() drops the one
// separator after ASCQ, so the rest of the line, inner spaces included, becomes the text. If a
// pair appears twice, the later line wins.
std::map<Pair, StatedText> StatedTexts() {
    std::map<Pair, StatedText> texts;
    for (const auto& line : DataLines("sense_texts.txt")) {
        std::istringstream in(line);
        std::string kind, asc, ascq;
        in >> kind >> asc >> ascq;
        in.get();
        std::string text;
        std::getline(in, text);
        texts[{std::stoi(asc, nullptr, 16), std::stoi(ascq, nullptr, 16)}] = {kind == "p", text};
    }
    return texts;
}

// Only ASCII a to z counts. The tests use lower case to tell proposals, and list entries that are
// not assignments, apart from assigned texts in upper case.
bool HasLowerCase(const std::string& s) {
    for (char c : s)
        if (c >= 'a' && c <= 'z') return true;
    return false;
}

// Formats a pair as "ASh/QQh" for failure messages. For example {0x3A, 0x01} gives "3Ah/01h". The
// seven characters plus the terminator fit the 8-byte buffer for values up to FFh.
std::string Hex(const Pair& p) {
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh/%02Xh", p.first, p.second);
    return text;
}

// The bounds check comes first, so a short line is rejected before s[at + 1] is read. toupper
// leaves digits unchanged, so only lower-case hex letters fail the case test.
bool IsHexByte(const std::string& s, size_t at) {
    return at + 2 <= s.size() && std::isxdigit(static_cast<unsigned char>(s[at])) &&
           std::isxdigit(static_cast<unsigned char>(s[at + 1])) && s[at] == std::toupper(s[at]) &&
           s[at + 1] == std::toupper(s[at + 1]);
}

// The T10 numeric list of ASC and ASCQ assignments: "ASCh/ASCQh", the device
// columns, and the description from column 25. Reserved pairs (no
// description) and the ones with a variable qualifier (NNh) are left out.
std::map<Pair, std::string> T10List() {
    // A line is kept only if it is longer than 25 characters and starts with "XXh/YYh" in
    // upper-case hex. A "NNh" qualifier fails IsHexByte and is left out. If a pair repeats, the
    // later line overwrites the earlier one.
    std::map<Pair, std::string> texts;
    for (const auto& line : DataLines("t10-asc-num-2013.txt")) {
        if (line.size() <= 25 || !IsHexByte(line, 0) || line.compare(2, 2, "h/") != 0 || !IsHexByte(line, 4) ||
            line[6] != 'h')
            continue;
        // The description starts at column 25. A line of only trailing spaces trims to empty and
        // is treated as reserved.
        std::string text = line.substr(25);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (text.empty()) continue;
        texts[{std::stoi(line.substr(0, 2), nullptr, 16), std::stoi(line.substr(4, 2), nullptr, 16)}] = text;
    }
    return texts;
}

// Two pairs whose wording the list has since dropped, with their text of the
// 2001 state: 20h/05h is obsolete now, 47h/03h is written with "iuCRC".
const std::map<Pair, std::string> kOlderWordings = {
    {{0x20, 0x05}, "ILLEGAL COMMAND WHILE IN READ CAPABLE STATE"},
    {{0x47, 0x03}, "INFORMATION UNIT CRC ERROR DETECTED"},
};

TEST(SenseTable, HoldsExactlyTheExpectedPairsInOrder) {
    const std::set<Pair> pairs = ExpectedPairs();
    // The counts of 486 pairs over 107 ASC values guard the listing parser. A lost range or a
    // misread separator changes at least one of them.
    ASSERT_EQ(pairs.size(), 486u);
    std::set<int> ascs;
    for (const auto& p : pairs) ascs.insert(p.first);
    EXPECT_EQ(ascs.size(), 107u);

    // Each pair's text: the stated one, else the older wording, else the list's.
    const std::map<Pair, std::string> listed = T10List();
    // More than 600 entries shows that the list file was found and read to its end, not cut short.
    ASSERT_GT(listed.size(), 600u) << "the list was read";
    const auto stated = StatedTexts();
    std::map<Pair, std::string> expected;
    for (const Pair& p : pairs) {
        // Order of precedence: a stated text replaces both other sources, and an older wording
        // replaces the list's current text.
        if (const auto s = stated.find(p); s != stated.end()) {
            expected[p] = s->second.text;
        } else if (const auto o = kOlderWordings.find(p); o != kOlderWordings.end()) {
            expected[p] = o->second;
        } else if (const auto l = listed.find(p); l != listed.end()) {
            // A list text with lower case is a note, not an assigned description, so using it as
            // the expected text would be wrong.
            EXPECT_FALSE(HasLowerCase(l->second)) << Hex(p) << " the list's text is not an assignment: " << l->second;
            expected[p] = l->second;
        } else {
            ADD_FAILURE() << Hex(p) << ": the list has no text for it";
        }
    }
    // The older wordings stand only where the list can no longer give one.
    for (const auto& [p, text] : kOlderWordings) {
        // Each older wording must still have a list entry. That entry must differ from the older
        // wording, be "Obsolete" or contain lower case, and have no stated text. This keeps the
        // fallback limited to pairs where the list gives nothing usable.
        ASSERT_TRUE(listed.count(p)) << Hex(p);
        EXPECT_NE(listed.at(p), text) << Hex(p);
        EXPECT_TRUE(listed.at(p) == "Obsolete" || HasLowerCase(listed.at(p))) << Hex(p);
        EXPECT_FALSE(stated.count(p)) << Hex(p);
    }

    std::map<Pair, std::string> actual;
    // {-1, -1} is below every real pair, so the first row passes the strict check. Because the
    // check is strict, a duplicate row fails it as well as a row out of order.
    Pair last{-1, -1};
    for (const TSenseRow& r : SenseTable()) {
        const Pair key{r.Asc, r.Ascq};
        EXPECT_LT(last, key) << "rows must ascend, for the lookup";
        last = key;
        // Fatal on null, because building the std::string on the next line from a null pointer is
        // undefined.
        ASSERT_NE(r.Text, nullptr) << Hex(key);
        actual[key] = r.Text;
    }
    // Both directions are checked: every expected pair is in the table with the exact text, and
    // every table row is an expected pair.
    for (const auto& [p, text] : expected) {
        const auto a = actual.find(p);
        if (a == actual.end())
            ADD_FAILURE() << Hex(p) << " is missing";
        else
            EXPECT_EQ(a->second, text) << Hex(p);
    }
    for (const auto& [p, text] : actual)
        EXPECT_TRUE(expected.count(p)) << Hex(p) << " is not a pair of the table: " << text;
    EXPECT_EQ(actual.size(), pairs.size());
}

TEST(SenseTable, StatedTextsStandVerbatimAndOnlyProposalsHaveLowerCase) {
    const auto stated = StatedTexts();
    // 129 stated texts, of which 19 are proposals. The loop counts proposed flags to confirm that
    // second count.
    ASSERT_EQ(stated.size(), 129u);
    int proposals = 0;
    for (const auto& [key, s] : stated) {
        // The keys are stored as int, but FindSenseText takes the two codes as bytes.
        const char* text = FindSenseText(static_cast<uint8_t>(key.first), static_cast<uint8_t>(key.second));
        ASSERT_NE(text, nullptr) << std::hex << key.first << "/" << key.second;
        EXPECT_EQ(std::string(text), s.text);
        proposals += s.proposed;
    }
    EXPECT_EQ(proposals, 19);
    // Lower case appears in a row exactly when the stated text for that pair is a proposal. Rows
    // without a stated text must therefore be all upper case.
    for (const TSenseRow& r : SenseTable()) {
        const auto it = stated.find({r.Asc, r.Ascq});
        const bool proposed = it != stated.end() && it->second.proposed;
        EXPECT_EQ(HasLowerCase(r.Text), proposed) << r.Text;
    }
}

TEST(SenseTable, PairsOutsideTheTableHaveNoText) {
    // These are pairs just outside the table, such as 00h/07h right after the 00h range, 5Dh/0Dh
    // in a gap, vendor and high codes, and FFh/FFh above every row. Each must give null rather
    // than a neighbouring row.
    for (Pair p : {Pair{0x00, 0x07}, Pair{0x0E, 0x00}, Pair{0x23, 0x00}, Pair{0x40, 0x80},
                   Pair{0x5D, 0x0D}, Pair{0x5D, 0x6D}, Pair{0x70, 0x00}, Pair{0x74, 0x00},
                   Pair{0xFF, 0xFF}})
        EXPECT_EQ(FindSenseText(static_cast<uint8_t>(p.first), static_cast<uint8_t>(p.second)), nullptr)
            << std::hex << p.first << "/" << p.second;
    // The first pair and the last row are both found, so the lookup covers both ends of the table.
    EXPECT_STREQ(FindSenseText(0x00, 0x00), "NO ADDITIONAL SENSE INFORMATION");
    EXPECT_STREQ(FindSenseText(0x73, 0x06), "RMA/PMA IS ALMOST FULL");  // the last row
}

// One failed request: the codes the transport wrote and the sense bytes.
struct DecodeCase {
    // Label that SCOPED_TRACE reports for a failing case.
    const char* what;
    // Written into SRB_Status, SRB_HaStat and SRB_TargStat of the request block.
    uint8_t status, haStat, targStat;
    std::vector<uint8_t> sense;  // from byte 0; the rest of the 33 stays 0
    // The expected LastError text. From these cases, it is the status or key text, followed by the
    // sense text, or the decimal "(ASC,ASCQ)" when no row matches, in brackets.
    const char* lastError;
    // The expected TargetBusy value. Per these cases it is true only for target status 08h with
    // host-adapter status 0.
    bool busy;
};

// Builds 18 bytes of fixed-format sense: the response code in byte 0, the sense key and flag bits
// in byte 2, the additional length in byte 7, and the ASC and ASCQ in bytes 12 and 13. For
// example, Fixed(0x70, 2, 0x0A, 0x3A, 0x00) decodes to "NOT READY (MEDIUM NOT PRESENT)".
std::vector<uint8_t> Fixed(uint8_t code, uint8_t byte2, uint8_t addLen, uint8_t asc, uint8_t ascq) {
    std::vector<uint8_t> s(18, 0);
    s[0] = code;
    s[2] = byte2;
    s[7] = addLen;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

TEST(DecodeError, StatusAndSenseBecomeTheFailureText) {
    const std::vector<DecodeCase> cases = {
        {"not ready, medium absent", 0x04, 0x00, 0x02, Fixed(0x70, 2, 0x0A, 0x3A, 0x00),
         "NOT READY (MEDIUM NOT PRESENT)", false},
        {"no additional length: no sense text", 0x04, 0x00, 0x02, Fixed(0x70, 2, 0x00, 0x3A, 0x00),
         "NOT READY", false},
        {"busy target", 0x04, 0x00, 0x08, {}, "TARGET BUSY", true},
        {"busy is only for host-adapter status 0", 0x04, 0x11, 0x08, {}, "SELECTION TIMEOUT", false},
        {"bus phase", 0x04, 0x14, 0x00, {}, "BUS PAHSE SEQUENCE", false},
        {"unlisted host-adapter status", 0x04, 0x0A, 0x00, {}, "UNKNOWN", false},
        {"command time-out", 0x04, 0x09, 0x00, {}, "COMMAND TIMEOUT", false},
        {"target status 0 reads the sense area", 0x04, 0x00, 0x00, Fixed(0x70, 5, 0x0A, 0x24, 0x00),
         "ILLEGAL REQUEST (INVALID FIELD IN CDB)", false},
        {"reservation conflict", 0x04, 0x00, 0x18, {}, "TARGET RESERVATION CONFLICT", false},
        {"queue full", 0x04, 0x00, 0x28, {}, "TARGET QUEUE FULL", false},
        {"unlisted target status", 0x04, 0x00, 0x04, {}, "UNKNOWN", false},
        {"no device", 0x82, 0x00, 0x00, {}, "NO DEVICE", false},
        {"unlisted status", 0x83, 0x00, 0x00, {}, "UNKNOWN", false},
        {"aborted", 0x02, 0x00, 0x00, {}, "ABORTED", false},
        {"abort failed", 0x03, 0x00, 0x00, {}, "ABORTED", false},
        {"invalid request", 0x80, 0x00, 0x00, {}, "INVALID REQUEST", false},
        {"invalid adapter", 0x81, 0x00, 0x00, {}, "INVALID HOST ADAPTER", false},
        {"invalid block", 0xE0, 0x00, 0x00, {}, "INVALID SRB", false},
        {"alignment", 0xE1, 0x00, 0x00, {}, "BUFFER ALIGNMENT", false},
        {"layer busy", 0xE5, 0x00, 0x00, {}, "ASPI IS BUSY", false},
        {"too big", 0xE6, 0x00, 0x00, {}, "BUFFER TOO BIG", false},
        {"status text still gets the sense text", 0x82, 0x00, 0x00, Fixed(0x00, 0, 0x0A, 0x3A, 0x01),
         "NO DEVICE (MEDIUM NOT PRESENT - TRAY CLOSED)", false},
        {"check condition without sense data", 0x04, 0x00, 0x02, {}, "NONE", false},
        {"valid bit set", 0x04, 0x00, 0x02, Fixed(0xF0, 3, 0x0A, 0x0C, 0x09),
         "MEDIUM ERROR (WRITE ERROR - LOSS OF STREAMING)", false},
        {"deferred error", 0x04, 0x00, 0x02, Fixed(0x71, 6, 0x0A, 0x28, 0x00),
         "UNIT ATTENTION (NOT READY TO READY CHANGE, MEDIUM MAY HAVE CHANGED)", false},
        {"descriptor format: key and codes from bytes 1-3, not from the descriptor", 0x04, 0x00, 0x02,
         sim::DescriptorSense(2, 0x04, 0x07, 0x8000), "NOT READY (LOGICAL UNIT NOT READY, OPERATION IN PROGRESS)",
         false},
        {"descriptor format without descriptors still has its codes", 0x04, 0x00, 0x02,
         sim::DescriptorSense(3, 0x51, 0x00), "MEDIUM ERROR (ERASE FAILURE)", false},
        {"deferred error in descriptor format", 0x04, 0x00, 0x02, sim::Deferred(sim::DescriptorSense(5, 0x30, 0x05)),
         "ILLEGAL REQUEST (CANNOT WRITE MEDIUM - INCOMPATIBLE FORMAT)", false},
        {"descriptor format has no filemark bits: key 0 is NO SENSE", 0x04, 0x00, 0x02,
         sim::DescriptorSense(0, 0xE0, 0x00), "NO SENSE (224,0)", false},
        {"another response code: no key, sense text still read", 0x04, 0x00, 0x02,
         Fixed(0x7F, 2, 0x0A, 0x3A, 0x00), "UNKNOWN (MEDIUM NOT PRESENT)", false},
        {"another response code without length", 0x04, 0x00, 0x02, Fixed(0x7F, 2, 0x00, 0x3A, 0x00), "UNKNOWN",
         false},
        {"filemark before end of medium", 0x04, 0x00, 0x02, Fixed(0x70, 0xC0, 0, 0, 0), "FILE MARK", false},
        {"end of medium before length", 0x04, 0x00, 0x02, Fixed(0x70, 0x60, 0, 0, 0), "END OF MEDIA", false},
        {"incorrect length", 0x04, 0x00, 0x02, Fixed(0x70, 0x20, 0, 0, 0), "ILLEGAL LENGTH", false},
        {"key 0, no bits", 0x04, 0x00, 0x02, Fixed(0x70, 0x00, 0, 0, 0), "NO SENSE", false},
        {"bits count for key 0 only", 0x04, 0x00, 0x02, Fixed(0x70, 0xE8, 0, 0, 0), "ERASE CHECK", false},
        {"key 15", 0x04, 0x00, 0x02, Fixed(0x70, 0x0F, 0, 0, 0), "RESERVED", false},
        {"proposed text", 0x04, 0x00, 0x02, Fixed(0x70, 2, 0x0A, 0x04, 0x0A),
         "NOT READY (asymmetric access code 3 (00-232) [proposed])", false},
        {"prediction false", 0x04, 0x00, 0x02, Fixed(0x70, 1, 0x0A, 0x5D, 0xFF),
         "RECOVERED ERROR (FAILURE PREDICTION THRESHOLD EXCEEDED (FALSE))", false},
        {"no row: decimal pair", 0x04, 0x00, 0x02, Fixed(0x70, 1, 0x0A, 0x5D, 0x0D),
         "RECOVERED ERROR (93,13)", false},
        {"vendor code: decimal pair", 0x04, 0x00, 0x02, Fixed(0x70, 4, 0x0A, 0x74, 0x00),
         "HARDWARE ERROR (116,0)", false},
        {"high codes", 0x04, 0x00, 0x02, Fixed(0x70, 4, 0x0A, 0x80, 0x01), "HARDWARE ERROR (128,1)", false},
        {"unlisted qualifier", 0x04, 0x00, 0x02, Fixed(0x70, 4, 0x0A, 0x00, 0x07), "HARDWARE ERROR (0,7)", false},
    };
    // Every case uses a new device and a zeroed request block, so no field or sense byte left by
    // an earlier case can affect the decoding.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSCSIDevice dev(nullptr);
        // The flag starts at the opposite of the expected value, so the check shows that
        // DecodeError set it, whichever way it went.
        dev.TargetBusy = !c.busy;  // each decoding sets the flag itself
        // A stale text proves that LastError is replaced, not appended to or kept, in every case,
        // including the "UNKNOWN" ones.
        dev.LastError = "left over";
        // Value-initialised, so any sense byte the case does not give is zero.
        SRB_ExecSCSICmd srb{};
        srb.SRB_Status = c.status;
        srb.SRB_HaStat = c.haStat;
        srb.SRB_TargStat = c.targStat;
        std::copy(c.sense.begin(), c.sense.end(), srb.SenseArea);
        srb.SenseArea[32] = 0xA5;  // the 33rd byte is copied too
        dev.DecodeError(srb);
        EXPECT_EQ(dev.LastError, c.lastError);
        EXPECT_EQ(dev.TargetBusy, c.busy);
        // LastSense must equal the sense area over the whole size of LastSense, including the
        // marker byte.
        EXPECT_EQ(std::memcmp(dev.LastSense, srb.SenseArea, sizeof dev.LastSense), 0);
    }
}

}  // namespace
