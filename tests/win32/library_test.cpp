/*
 * Checks the w32 library layer: the program folder and its test override, loading shared objects
 * by name, and looking up their exported symbols. It also checks that null or unknown names and
 * handles are refused, and that SetErrorMode returns the mode that was in force before the call.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "win32/Library.h"

namespace {

TEST(Library, ProgramFolderIsTheFolderOfTheRunningProgram) {
    EXPECT_EQ(w32::ProgramFolder(), VT_TEST_BINARY_DIR);
    w32::SetProgramFolderForTests("/elsewhere");
    EXPECT_EQ(w32::ProgramFolder(), "/elsewhere");
    // Clearing the override brings back the folder of the test binary.
    w32::SetProgramFolderForTests("");
    EXPECT_EQ(w32::ProgramFolder(), VT_TEST_BINARY_DIR);
}

TEST(Library, LoadsBySearchAndFindsExportsOnly) {
    EXPECT_EQ(w32::LoadLibraryA("NO-SUCH-LAYER.DLL"), nullptr);
    EXPECT_EQ(w32::LoadLibraryA(""), nullptr);
    EXPECT_EQ(w32::LoadLibraryA(nullptr), nullptr);
    // A bare soname is resolved through the dynamic loader's search, not through the program
    // folder.
    w32::HMODULE m = w32::LoadLibraryA("libm.so.6");
    ASSERT_NE(m, nullptr);
    auto* cosine = reinterpret_cast<double (*)(double)>(w32::GetProcAddress(m, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    // An unknown symbol and a null module both give a null address rather than failing the load.
    EXPECT_EQ(w32::GetProcAddress(m, "NoSuchEntryPoint"), nullptr);
    EXPECT_EQ(w32::GetProcAddress(nullptr, "cos"), nullptr);
    EXPECT_TRUE(w32::FreeLibrary(m));
    EXPECT_FALSE(w32::FreeLibrary(nullptr));
}

TEST(Library, SetErrorModeReturnsTheModeBefore) {
    // The starting mode is kept so the test can restore it for the tests that follow.
    const uint32_t start = w32::SetErrorMode(w32::SEM_NOOPENFILEERRORBOX);
    EXPECT_EQ(w32::GetErrorMode(), w32::SEM_NOOPENFILEERRORBOX);
    EXPECT_EQ(w32::SetErrorMode(start), w32::SEM_NOOPENFILEERRORBOX);
    EXPECT_EQ(w32::GetErrorMode(), start);
}

}  // namespace
