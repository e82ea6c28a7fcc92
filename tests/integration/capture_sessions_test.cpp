/*
 * Runs the capture session pair against the trace API and checks its property blocks, file names,
 * numbering, and clean-up after failure or stop. Each test starts from a fixture that points TMP
 * at a scratch folder and holds one CaptureSessions object with two path buffers, which
 * StartSessions fills. File numbers are compared with one read back from a produced path, so no
 * test depends on where the counter stands. The kernel logger and the private session name can
 * each be held only once, so every test must stop what it started before the next one runs.
 */
#include "capture/capture_sessions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "capture/trace_guids.h"
#include "support/child_process.h"
#include "path_forms.h"
#include "support/logger_held_elsewhere.h"

namespace fs = std::filesystem;

namespace {

ULONG Word(const BYTE* block, size_t offset)
{
    ULONG value = 0;
    // Copying the bytes avoids an aligned ULONG access into a plain byte buffer.
    std::memcpy(&value, block + offset, sizeof(value));
    return value;
}

std::string NameAt(const BYTE* block, size_t offset)
{
    // Reads up to the first zero unit, so the block must hold a terminated string at this offset.
    return Narrow(reinterpret_cast<const WCHAR*>(block + offset));
}

// The number at the end of a trace file name: "...KestovK12.etl" gives 12.
int TraceNumber(const std::string& path)
{
    const size_t dot = path.rfind(".etl");
    size_t start = dot;
    // The cast keeps isdigit defined for bytes above 127. With no digit before the extension, the
    // text passed on is empty and the result is 0.
    while (start > 0 && std::isdigit(static_cast<unsigned char>(path[start - 1]))) {
        --start;
    }
    return std::atoi(path.substr(start, dot - start).c_str());
}

class CaptureSessionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KSV_SKIP_WHILE_HELD_ELSEWHERE(ksv_support::KernelLoggerAndPrivateSession);
        // Must come before StartSessions, since the trace files are expected under this folder.
        setenv("TMP", Tmp.Path().c_str(), 1);
    }
    void TearDown() override
    {
        // Also ends sessions left running when an ASSERT leaves a test early. Stopping when
        // nothing runs is allowed and returns 1.
        Sessions.StopSessions();
        unsetenv("TMP");
    }
    TempFolder Tmp;
    CaptureSessions Sessions;
    // Starts zeroed, so a nonzero first unit after a refused start shows that StartSessions wrote
    // the path.
    WCHAR KernelPath[260] = {};
    WCHAR PrivatePath[260] = {};
};

TEST_F(CaptureSessionsTest, StartsBothSessionsWithTheirPropertyBlocks)
{
    ASSERT_EQ(Sessions.StartSessions(KernelPath, PrivatePath), 1u);
    const BYTE* kernel = Sessions.KernelProperties;
    const BYTE* own = Sessions.PrivateProperties;

    const std::string tmp = Tmp.Path();
    const std::string kernelPath = Narrow(KernelPath);
    const std::string privatePath = Narrow(PrivatePath);
    EXPECT_EQ(kernelPath, tmp + "\\KestovK" + std::to_string(TraceNumber(kernelPath)) + ".etl");
    // One counter serves both files: the kernel file takes a number and the private file the next
    // one, for example 12 and 13.
    EXPECT_EQ(privatePath, tmp + "\\KestovU" + std::to_string(TraceNumber(kernelPath) + 1) + ".etl");

    struct Field {
        size_t offset;
        ULONG kernelValue;
        ULONG privateValue;
    };
    // The 120-byte header is followed by two name areas of 1024 bytes: logger name at 120, file
    // name at 1144, end at 2168. The private block stops there. The kernel block adds 32 bytes of
    // flag words, which gives 2200. EnableFlags 0x80020878 splits into the extension bit, a length
    // of 2 words and the offset 0x878, which is 2168.
    const Field fields[] = {
        {0, 2200, 2168},           // Wnode.BufferSize
        {40, 1, 1},                // Wnode.ClientContext: performance counter
        {44, 0x20000, 0x20000},    // Wnode.Flags
        {48, 64, 64},              // BufferSize in KB
        {52, 32, 16},              // MinimumBuffers
        {56, 52, 36},              // MaximumBuffers
        {60, 10, 10},              // MaximumFileSize in MB
        {64, 2, 2},                // LogFileMode: circular
        {72, 0x80020878, 0},       // EnableFlags: extension at 2168, 2 words
        {112, 1144, 1144},         // LogFileNameOffset
        {116, 120, 120},           // LoggerNameOffset
    };
    for (const Field& field : fields) {
        EXPECT_EQ(Word(kernel, field.offset), field.kernelValue) << "kernel offset " << field.offset;
        EXPECT_EQ(Word(own, field.offset), field.privateValue) << "private offset " << field.offset;
    }
    EXPECT_EQ(Word(kernel, 2168), 0x00000307u);
    EXPECT_EQ(Word(kernel, 2172), 0x00004084u);
    // The six words after the two used ones, at offsets 2176 to 2196, must be zero.
    for (size_t offset = 2176; offset < 2200; offset += 4) {
        EXPECT_EQ(Word(kernel, offset), 0u) << offset;
    }
    // The session GUID sits at offset 24 of the header. The system's kernel trace GUID goes with
    // the kernel logger's reserved name.
    EXPECT_EQ(std::memcmp(kernel + 24, &KernelTraceControlGuid, 16), 0);
    EXPECT_EQ(std::memcmp(own + 24, &DiagnosticProviderGuid, 16), 0);
    EXPECT_EQ(NameAt(kernel, 120), "NT Kernel Logger");
    EXPECT_EQ(NameAt(own, 120), "Marlowen Kestov Logger");
    EXPECT_EQ(NameAt(kernel, 1144), kernelPath);
    EXPECT_EQ(NameAt(own, 1144), privatePath);
    EXPECT_NE(Sessions.KernelHandle, 0u);
    EXPECT_NE(Sessions.PrivateHandle, 0u);

    // The pointers above look into the object's own blocks, which stopping clears, so every field
    // check has to come before this call.
    EXPECT_EQ(Sessions.StopSessions(), 1u);
    EXPECT_EQ(Sessions.KernelHandle, 0u);
    EXPECT_EQ(Sessions.PrivateHandle, 0u);
    for (size_t i = 0; i < sizeof(Sessions.KernelProperties); ++i) {
        // ASSERT ends the test at the first nonzero byte instead of reporting each one.
        ASSERT_EQ(Sessions.KernelProperties[i], 0) << i;
    }
    // The files stay for the analysis.
    EXPECT_TRUE(fs::exists(PosixPath(Narrow(KernelPath))));
    EXPECT_TRUE(fs::exists(PosixPath(Narrow(PrivatePath))));
}

TEST_F(CaptureSessionsTest, NumbersRunOnAcrossCaptures)
{
    ASSERT_EQ(Sessions.StartSessions(KernelPath, PrivatePath), 1u);
    const int first = TraceNumber(Narrow(KernelPath));
    EXPECT_EQ(TraceNumber(Narrow(PrivatePath)), first + 1);
    // Stopping ends the sessions but does not rewind the counter, so the second capture gets first
    // + 2 and first + 3.
    Sessions.StopSessions();
    ASSERT_EQ(Sessions.StartSessions(KernelPath, PrivatePath), 1u);
    EXPECT_EQ(TraceNumber(Narrow(KernelPath)), first + 2);
    EXPECT_EQ(TraceNumber(Narrow(PrivatePath)), first + 3);
}

TEST_F(CaptureSessionsTest, TakenNamesAreSkipped)
{
    ASSERT_EQ(Sessions.StartSessions(KernelPath, PrivatePath), 1u);
    const int first = TraceNumber(Narrow(KernelPath));
    Sessions.StopSessions();
    // Names are tested without ".etl": a plain file or a folder of the next
    // candidate's name moves the counter on.
    std::FILE* planted = std::fopen((Tmp / ("KestovK" + std::to_string(first + 2))).c_str(), "w");
    ASSERT_NE(planted, nullptr);
    std::fclose(planted);
    // The first capture used first and first + 1. The kernel name meets the planted file at first
    // + 2 and takes first + 3; the private name meets this folder at first + 4 and takes first +
    // 5.
    fs::create_directory(Tmp / ("KestovU" + std::to_string(first + 4)));
    ASSERT_EQ(Sessions.StartSessions(KernelPath, PrivatePath), 1u);
    EXPECT_EQ(TraceNumber(Narrow(KernelPath)), first + 3);
    EXPECT_EQ(TraceNumber(Narrow(PrivatePath)), first + 5);
}

TEST_F(CaptureSessionsTest, TmpThatDoesNotExistFallsBackToTheHostFolder)
{
    // Replaces the value from SetUp with a folder that was never created.
    setenv("TMP", (Tmp / "missing").c_str(), 1);
    ASSERT_EQ(Sessions.StartSessions(KernelPath, PrivatePath), 1u);
    Sessions.StopSessions();
    const fs::path host = fs::read_symlink("/proc/self/exe").parent_path();
    const std::string kernelPath = Narrow(KernelPath);
    EXPECT_EQ(PosixPath(kernelPath).parent_path(), host) << kernelPath;
    // A search limited to position 0 is a prefix test: the path must be in Windows form.
    EXPECT_EQ(kernelPath.rfind("C:\\", 0), 0u) << kernelPath;
    // These files lie beside the test binary, outside the scratch folder, so the test removes them
    // itself.
    fs::remove(PosixPath(kernelPath));
    fs::remove(PosixPath(Narrow(PrivatePath)));
}

TEST_F(CaptureSessionsTest, StopWithoutSessionsTouchesNothing)
{
    EXPECT_EQ(Sessions.StopSessions(), 1u);
    EXPECT_EQ(Sessions.KernelHandle, 0u);
}

TEST_F(CaptureSessionsTest, KernelLoggerHeldElsewhereStartsNothing)
{
    ksv_support::PipedChild holder({std::string(KESTOV_FIXTURE_BIN) + "/kernel_logger_holder",
                                    Tmp / "held.etl"});
    // Waiting for this line ensures the other process has the kernel logger before the start below
    // is tried.
    ASSERT_EQ(holder.ReadLine(), "ready");

    EXPECT_EQ(Sessions.StartSessions(KernelPath, PrivatePath), 0u);
    // The caller holds both paths, but neither file was made.
    EXPECT_NE(KernelPath[0], 0);
    EXPECT_NE(PrivatePath[0], 0);
    EXPECT_FALSE(fs::exists(PosixPath(Narrow(KernelPath))));
    EXPECT_FALSE(fs::exists(PosixPath(Narrow(PrivatePath))));
    EXPECT_EQ(Sessions.KernelHandle, 0u);
    EXPECT_EQ(Sessions.PrivateHandle, 0u);

    // The holder's session was left alone; once it dies, the logger is free.
    holder.Kill();
    // Succeeds only if the refused start left this object usable again.
    EXPECT_EQ(Sessions.StartSessions(KernelPath, PrivatePath), 1u);
}

// The first object takes both names, then gives up only its kernel session through a direct
// ControlTraceW call, because StopSessions would end both. The second object can then start its
// kernel session but is refused the private one, and has to undo the first step.
TEST_F(CaptureSessionsTest, PrivateSessionFailureLeavesNoKernelSession)
{
    // A private session of the same name already running in this process.
    CaptureSessions other;
    WCHAR otherKernel[260] = {};
    WCHAR otherPrivate[260] = {};
    ASSERT_EQ(other.StartSessions(otherKernel, otherPrivate), 1u);
    // Free the kernel logger only: the private name stays taken.
    ControlTraceW(other.KernelHandle, nullptr, other.KernelPropertiesHeader, EVENT_TRACE_CONTROL_STOP);

    EXPECT_EQ(Sessions.StartSessions(KernelPath, PrivatePath), 0u);
    EXPECT_EQ(Sessions.KernelHandle, 0u);
    // Had the kernel session been left running, this would be refused.
    CaptureSessions third;
    WCHAR thirdKernel[260] = {};
    WCHAR thirdPrivate[260] = {};
    // Frees the private name, so the kernel logger is the only thing that could still refuse the
    // third start.
    ControlTraceW(other.PrivateHandle, nullptr, other.PrivatePropertiesHeader, EVENT_TRACE_CONTROL_STOP);
    EXPECT_EQ(third.StartSessions(thirdKernel, thirdPrivate), 1u);
    third.StopSessions();
}

}  // namespace
