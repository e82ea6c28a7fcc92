/*
 * Checks how constructing a TraceLibraryBinding finds the tracing library, fills the table of
 * entry points and decides whether tracing is active. The fixture points KESTOV_SYSTEM_DRIVE at a
 * temporary folder; a test copies fake libraries under that drive and then constructs the binding,
 * in that order unless a late load is the point. Results are read from the binding's module
 * handle, from TraceEntryPoints and TraceLibraryActive, which are reached without the binding, and
 * from a call counter the fakes export. The loader's own search path is tried in a child process.
 */
#include "tracelib/trace_library_binding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The fake tracing libraries the build makes, one folder per variant.
fs::path FakeLibrary(const char* variant)
{
    return fs::path(KESTOV_ZENT_FIXTURES) / variant / "ZentTrace.dll";
}

int IsActiveCalls(HMODULE module)
{
    const FARPROC counter = GetProcAddress(module, "ZentFakeIsActiveCalls");
    // The export is a variable, so the returned address is read as an int. -1 keeps a missing
    // counter apart from zero calls.
    return counter == nullptr ? -1 : *reinterpret_cast<int*>(reinterpret_cast<void*>(counter));
}

// A system drive of the test's own, with the library placed in one folder.
class TraceLibraryBindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, so no test runs with an empty drive path.
        ASSERT_FALSE(DriveFolder.Path().empty());
        Drive = DriveFolder.Path();
        setenv("KESTOV_SYSTEM_DRIVE", Drive.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KESTOV_SYSTEM_DRIVE");
    }
    void Place(const char* variant, const char* programFiles)
    {
        const fs::path folder = Drive / programFiles / "Common Files" / "Zentharion";
        fs::create_directories(folder);
        fs::copy_file(FakeLibrary(variant), folder / "ZentTrace.dll");
    }
    ksv_support::TempFolder DriveFolder{"kestov-drive"};
    fs::path Drive;
};

TEST_F(TraceLibraryBindingTest, NotFoundAnywhereLeavesEverySlotEmpty)
{
    TraceLibraryBinding binding;
    EXPECT_EQ(binding.TraceLibraryModule, nullptr);
    for (int i = 0; i < TraceEntryPointCount; ++i) {
        EXPECT_EQ(TraceEntryPoints[i], nullptr) << TraceEntryPointNames[i];
    }
    EXPECT_EQ(TraceLibraryActive, 0u);
    EXPECT_STREQ(binding.TraceLibraryName, "ZentTrace.dll");
}

TEST_F(TraceLibraryBindingTest, FoundOnlyUnderProgramFilesX86)
{
    Place("active", "Program Files (x86)");
    TraceLibraryBinding binding;
    ASSERT_NE(binding.TraceLibraryModule, nullptr);
    for (int i = 0; i < TraceEntryPointCount; ++i) {
        EXPECT_NE(TraceEntryPoints[i], nullptr) << TraceEntryPointNames[i];
    }
    EXPECT_EQ(TraceLibraryActive, 1u);
    EXPECT_EQ(IsActiveCalls(binding.TraceLibraryModule), 1);
}

TEST_F(TraceLibraryBindingTest, ProgramFilesWinsOverProgramFilesX86)
{
    // The two variants differ in their answer, so TraceLibraryActive shows which folder won: 0x100
    // & 0xFF is 0, while the other library would give 1.
    Place("high_byte_only", "Program Files");
    Place("active", "Program Files (x86)");
    TraceLibraryBinding binding;
    ASSERT_NE(binding.TraceLibraryModule, nullptr);
    // Only the low byte of 0x100 counts, though the entry point was called.
    EXPECT_EQ(TraceLibraryActive, 0u);
    EXPECT_EQ(IsActiveCalls(binding.TraceLibraryModule), 1);
}

TEST_F(TraceLibraryBindingTest, MissingLastEntryPointMeansInactiveAndNoCall)
{
    Place("missing_last", "Program Files");
    TraceLibraryBinding binding;
    ASSERT_NE(binding.TraceLibraryModule, nullptr);
    EXPECT_NE(TraceEntryPoints[0], nullptr);
    EXPECT_NE(TraceEntryPoints[13], nullptr);
    EXPECT_EQ(TraceEntryPoints[14], nullptr);
    EXPECT_EQ(TraceLibraryActive, 0u);
    // One empty slot is enough to keep the library from being asked at all, hence a count of 0 and
    // not 1.
    EXPECT_EQ(IsActiveCalls(binding.TraceLibraryModule), 0);
}

TEST_F(TraceLibraryBindingTest, ResolveReportsWhyAnEntryIsMissing)
{
    TraceLibraryBinding binding;
    // Starts non-null so that the null check below proves the failed call cleared the slot.
    FARPROC slot = reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&IsActiveCalls));
    EXPECT_EQ(binding.ResolveTraceEntry("ZentTracePuts", &slot), TRACE_LIB_NOT_LOADED);
    EXPECT_EQ(slot, nullptr);

    // Placed after the binding was constructed: the next call finds it, so resolving tries the
    // load again.
    Place("missing_last", "Program Files");
    EXPECT_EQ(binding.ResolveTraceEntry("ZentTraceLegacyFormat", &slot), TRACE_ENTRY_MISSING);
    EXPECT_EQ(binding.ResolveTraceEntry("ZentTracePuts", &slot), 0);
    EXPECT_NE(slot, nullptr);
}

// The standard search path is fixed when a process starts, so the check runs
// in a fresh process that inherits a library path naming the fake's folder.
TEST(TraceLibraryStandardSearch, FirstCandidateLoadsFromTheSearchPath)
{
    // This style runs the test program anew for the child, whose loader then reads LD_LIBRARY_PATH
    // as set below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string folder = FakeLibrary("active").parent_path().string();
    setenv("LD_LIBRARY_PATH", folder.c_str(), 1);
    EXPECT_EXIT(
        {
            TraceLibraryBinding binding;
            std::exit(binding.TraceLibraryModule != nullptr && TraceLibraryActive == 1 &&
                              IsActiveCalls(binding.TraceLibraryModule) >= 1
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv("LD_LIBRARY_PATH");
}

}  // namespace
