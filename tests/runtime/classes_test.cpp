/*
 * Checks the runtime helper classes through their public behaviour. StrToInt must accept only full
 * signed decimal text that fits an int, and must reject everything else with an EConvertError that
 * quotes the text. TStringList keeps lines in order, and TMemoryStream reads and writes at a
 * clamped position over a growable buffer. SaveToFile must replace a file's contents and must
 * raise EStreamError naming the path when opening or writing fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/Classes.h"
#include "runtime/Exceptions.h"
#include "support/TempDir.h"

namespace {

TEST(StrToInt, ConvertsDecimalText) {
    // The lowest value is written as -2147483647 - 1 because 2147483648 is not an int literal, so
    // negating it would not give an int.
    const struct {
        const char* text;
        int value;
    } cases[] = {{"0", 0}, {"-0", 0}, {"+7", 7}, {"007", 7}, {"65536", 65536},
                 {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rt::StrToInt(c.text), c.value);
    }
}

TEST(StrToInt, RejectsOtherTextNamingIt) {
    // The rejected cases cover empty text, a lone sign, trailing junk including a space, a doubled
    // sign, and values one past each int bound. The twenty-digit value would overflow even a
    // 64-bit accumulator.
    for (const char* text : {"", "+", "-", "12a", "1.5", "--1", "2147483648", "-2147483649",
                             "99999999999999999999999", "1 ", "\xC3\xA9"}) {
        SCOPED_TRACE(text);
        try {
            rt::StrToInt(text);
            ADD_FAILURE() << "no exception";
        } catch (const rt::EConvertError& e) {
            // The message must quote the rejected text exactly as it was given, so an empty input
            // gives '' in the message.
            EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid integer value");
        }
    }
}

TEST(TStringList, KeepsLinesInOrder) {
    rt::TStringList list;
    EXPECT_EQ(list.Text(), "");
    list.Add("one");
    list.Add("");
    list.Add("three");
    list.Add("one");
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list[2], "three");
    // IndexOf returns the first match, so the duplicate "one" at index 3 is never reported, and
    // the "ONE" case shows matching is case-sensitive.
    EXPECT_EQ(list.IndexOf("one"), 0);
    EXPECT_EQ(list.IndexOf(""), 1);
    EXPECT_EQ(list.IndexOf("ONE"), -1);
    // Text ends every line with a newline, including the last line and empty lines, while an empty
    // list gives "".
    EXPECT_EQ(list.Text(), "one\n\nthree\none\n");
    list[1] = "two";
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"one", "two", "three", "one"}));
    // Both an index one past the end and a negative index must throw rather than read outside the
    // list.
    EXPECT_THROW(list[4], std::out_of_range);
    EXPECT_THROW(list[-1], std::out_of_range);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

// Fills a buffer of max bytes from the current position, then trims the string to the count Read
// returned, so a read at the end gives "".
std::string ReadAll(rt::TMemoryStream& s, size_t max = 100) {
    std::string out(max, '\0');
    out.resize(s.Read(out.data(), max));
    return out;
}

TEST(TMemoryStream, WritesAndReadsAtThePosition) {
    rt::TMemoryStream s;
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(ReadAll(s), "");
    s.Write("hello world", 11);
    EXPECT_EQ(s.Size(), 11);
    EXPECT_EQ(s.Position(), 11);
    EXPECT_EQ(ReadAll(s), "");  // at the end

    s.SetPosition(6);
    // Writing 13 bytes at position 6 replaces " world" and ends at 6 + 13 = 19, past the old size
    // of 11.
    s.Write("there, friend", 13);  // overwrites and grows
    EXPECT_EQ(s.Size(), 19);
    s.SetPosition(0);
    EXPECT_EQ(ReadAll(s, 5), "hello");
    EXPECT_EQ(s.Position(), 5);
    EXPECT_EQ(ReadAll(s), " there, friend");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 19), "hello there, friend");

    // SetPosition clamps to 0..Size, so 100 becomes 19 and -5 becomes 0.
    s.SetPosition(100);
    EXPECT_EQ(s.Position(), 19);
    s.SetPosition(-5);
    EXPECT_EQ(s.Position(), 0);
    s.Write("", 0);
    EXPECT_EQ(s.Size(), 19);

    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(ReadAll(s), "");
}

TEST(TMemoryStream, ReservedRoomKeepsTheContentsInPlace) {
    rt::TMemoryStream s;
    s.Write("abc", 3);
    s.Reserve(100000);
    EXPECT_EQ(s.Size(), 3);
    EXPECT_EQ(s.Position(), 3);
    EXPECT_GE(s.Capacity(), 100000u);
    const uint8_t* at = s.Memory();
    // 3 bytes already written plus 99997 fills exactly the 100000 reserved bytes, written in
    // 2048-byte chunks to force many appends.
    const auto bytes = vt_test::PatternBytes(99997, 3);
    for (size_t i = 0; i < bytes.size(); i += 2048)
        s.Write(bytes.data() + i, std::min<size_t>(2048, bytes.size() - i));
    EXPECT_EQ(s.Memory(), at) << "writes within the reserved room moved the contents";
    EXPECT_EQ(s.Size(), 100000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 3), "abc");
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), s.Memory() + 3));
    s.Clear();
    // Clear releases the reserved room as well as the contents.
    EXPECT_EQ(s.Capacity(), 0u);
}

TEST(TMemoryStream, SavesToFile) {
    vt_test::TempDir dir;
    rt::TMemoryStream s;
    const auto bytes = vt_test::PatternBytes(100000, 7);
    s.Write(bytes.data(), bytes.size());
    // The file already exists, so the empty save below shows that SaveToFile truncates the file
    // instead of leaving old bytes behind.
    vt_test::WriteFile(dir / "out.bin", std::string("old contents that are longer than nothing"));
    s.SaveToFile(dir / "out.bin");
    EXPECT_EQ(vt_test::ReadFile(dir / "out.bin"), bytes);

    rt::TMemoryStream empty;
    empty.SaveToFile(dir / "out.bin");
    EXPECT_TRUE(vt_test::ReadFile(dir / "out.bin").empty());
}

TEST(TMemoryStream, SaveFailuresRaiseEStreamError) {
    vt_test::TempDir dir;
    vt_test::MakeDirs(dir / "folder");
    rt::TMemoryStream s;
    s.Write("data", 4);
    // One path has a missing parent folder and one is a directory, so both fail on opening.
    const std::string paths[] = {dir / "missing/out.bin", dir / "folder",
                                 "/dev/full"};  // the last one fails on writing, not opening
    for (const auto& p : paths) {
        SCOPED_TRACE(p);
        try {
            s.SaveToFile(p);
            ADD_FAILURE() << "no exception";
        } catch (const rt::EStreamError& e) {
            // The path must appear in double quotes somewhere in the message.
            EXPECT_NE(e.Message().find("\"" + p + "\""), std::string::npos) << e.Message();
        }
    }
}

}  // namespace
