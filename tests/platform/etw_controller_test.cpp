// StartTraceW and ControlTraceW: what a property block must hold, session
// names, handles, and the control codes.
#include <functional>

#include "etw_test_support.h"
#include "support/logger_held_elsewhere.h"

namespace {

using namespace etw_test;

// Starts and controls sessions, through the TraceSession helper and by direct calls on property
// blocks, and checks the status codes, the handles, the values written back into the block and the
// files that appear. MakeBlock gives a block that would start, and the refusal cases spoil one
// thing in it. The tests share this one session name, so a session left running would make a later
// start fail with ERROR_ALREADY_EXISTS; each must be stopped before its test ends. The kernel
// logger's name is fixed, so tests that need it first check that it is not held elsewhere.
const std::u16string SessionName = u"Kestov Etw Controller";

class EtwController : public ::testing::Test {
protected:
    TempDir Dir;
};

// Writes through memcpy because the block is raw bytes and the offset may fall anywhere in it. The
// offset is not checked: the caller must leave room for a whole ULONG behind it.
void SetWord(SessionProperties& block, size_t offset, ULONG value)
{
    std::memcpy(block.Bytes + offset, &value, sizeof value);
}

TEST_F(EtwController, BadPropertyBlocksAreRefusedWithoutAFileOrAName)
{
    const std::string file = Dir / "bad.etl";
    const struct {
        const char* What;
        // Applied to a fresh, valid block just before the start, so the expected error can be put
        // down to this one change.
        std::function<void(SessionProperties&)> Spoil;
        ULONG Expected;
    } cases[] = {
        {"block smaller than its header", [](SessionProperties& b) { b.Properties()->Wnode.BufferSize = 119; },
         ERROR_BAD_LENGTH},
        {"no log file", [](SessionProperties& b) { b.Properties()->LogFileNameOffset = 0; }, ERROR_INVALID_PARAMETER},
        {"log file name inside the header", [](SessionProperties& b) { b.Properties()->LogFileNameOffset = 100; },
         ERROR_INVALID_PARAMETER},
        {"log file name past the block",
         [](SessionProperties& b) { b.Properties()->LogFileNameOffset = SessionProperties::Size; },
         ERROR_INVALID_PARAMETER},
        {"log file name without its end in the block",
         [](SessionProperties& b) {
             // Puts a nonzero byte into each two-byte character from the start of the name to the
             // end of the block. No character is then zero, and a search for the terminator would
             // run out of the block.
             for (uint32_t at = SessionProperties::LogFileNameAt; at < SessionProperties::Size; at += 2) {
                 b.Bytes[at] = 'a';
             }
         },
         ERROR_INVALID_PARAMETER},
        {"empty log file name", [](SessionProperties& b) { b.SetLogFile(u""); }, ERROR_INVALID_PARAMETER},
        {"log file on an unmapped drive", [](SessionProperties& b) { b.SetLogFile(u"Q:\\trace.etl"); },
         ERROR_BAD_PATHNAME},
        {"logger name area past the block", [](SessionProperties& b) { b.Properties()->LoggerNameOffset = 5000; },
         ERROR_INVALID_PARAMETER},
        {"logger name area too small for the name",
         [](SessionProperties& b) { b.Properties()->LoggerNameOffset = SessionProperties::Size - 8; },
         ERROR_BAD_LENGTH},
        {"file mode none", [](SessionProperties& b) { b.Properties()->LogFileMode = 0; }, ERROR_INVALID_PARAMETER},
        {"two file modes at once", [](SessionProperties& b) { b.Properties()->LogFileMode = 3; },
         ERROR_INVALID_PARAMETER},
        {"real-time mode", [](SessionProperties& b) { b.Properties()->LogFileMode = 0x100; }, ERROR_INVALID_PARAMETER},
        {"circular without a size",
         [](SessionProperties& b) {
             // A circular file wraps when it reaches its maximum size, so the mode has no meaning
             // without one.
             b.Properties()->LogFileMode = EVENT_TRACE_FILE_MODE_CIRCULAR;
             b.Properties()->MaximumFileSize = 0;
         },
         ERROR_INVALID_PARAMETER},
        {"unknown clock", [](SessionProperties& b) { b.Properties()->Wnode.ClientContext = 4; },
         ERROR_INVALID_PARAMETER},
        {"no traced-GUID flag", [](SessionProperties& b) { b.Properties()->Wnode.Flags = 0; }, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        // Built anew for each case, as a spoiled block would carry its fault into the next one.
        SessionProperties block = MakeBlock(file);
        c.Spoil(block);
        // Starts out nonzero so that the zero expected below proves that a refused start clears
        // the caller's handle.
        TRACEHANDLE handle = 77;
        EXPECT_EQ(StartTraceW(&handle, SessionName.c_str(), block.Properties()), c.Expected) << c.What;
        EXPECT_EQ(handle, 0u) << c.What;
        EXPECT_FALSE(std::filesystem::exists(file)) << c.What;
    }
    // This block is left unspoiled, so a null or empty argument is the only thing wrong in the
    // four calls that follow.
    SessionProperties block = MakeBlock(file);
    TRACEHANDLE handle = 0;
    EXPECT_EQ(StartTraceW(nullptr, SessionName.c_str(), block.Properties()),
              static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(StartTraceW(&handle, nullptr, block.Properties()), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(StartTraceW(&handle, u"", block.Properties()), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(StartTraceW(&handle, SessionName.c_str(), nullptr), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    // None of the refusals kept the name.
    TraceSession session(SessionName, file);
    EXPECT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
}

TEST_F(EtwController, KernelFlagExtensionMustLieInTheBlock)
{
    KSV_SKIP_WHILE_HELD_ELSEWHERE();
    // With the top bit set, EnableFlags describes an extension instead of holding flags: the low
    // 16 bits are a byte offset into the block, the bits above them a count of words. 0x80020878
    // gives two words at 0x878, which is 2168; 0x8002089C gives two at 0x89C, which is 2204.
    // Without the top bit, as in 0x00004084, the value is the flags themselves.
    const struct {
        ULONG EnableFlags;
        ULONG Expected;
    } cases[] = {
        {0x80020878, ERROR_SUCCESS},            // two words at 2168
        {0x80000878, ERROR_INVALID_PARAMETER},  // no words
        {0x80090878, ERROR_INVALID_PARAMETER},  // nine words: more than a group mask has
        {0x8002089C, ERROR_INVALID_PARAMETER},  // 2204: past the block
        {0x80020050, ERROR_INVALID_PARAMETER},  // inside the header
        {0x00004084, ERROR_SUCCESS},            // plain flags
    };
    for (const auto& c : cases) {
        SessionProperties block = MakeBlock(Dir / "kernel.etl");
        block.Properties()->EnableFlags = c.EnableFlags;
        // Both words are written in each case, the refused ones too, so the outcome depends on
        // EnableFlags alone.
        SetWord(block, SessionProperties::ExtensionAt, 0x307);
        SetWord(block, SessionProperties::ExtensionAt + 4, 0x4084);
        TRACEHANDLE handle = 0;
        EXPECT_EQ(StartTraceW(&handle, KERNEL_LOGGER_NAMEW, block.Properties()), c.Expected) << std::hex
                                                                                              << c.EnableFlags;
        // Only a start that succeeded leaves a handle. It has to be stopped here, as the next case
        // starts the same kernel logger and would otherwise find its name taken.
        if (handle != 0) {
            EXPECT_EQ(ControlTraceW(handle, nullptr, block.Properties(), EVENT_TRACE_CONTROL_STOP),
                      static_cast<ULONG>(ERROR_SUCCESS));
        }
    }
}

TEST_F(EtwController, StartHandsBackTheSettingsInForce)
{
    // All three values lie outside what a session can have. The start succeeds all the same and
    // corrects them: 4096 KB comes down to 1024, a minimum of 0 goes up to 2, and a maximum of 1
    // is raised to 2, so that it is not below the minimum.
    SessionSettings settings;
    settings.BufferKB = 4096;  // beyond the largest buffer
    settings.MinimumBuffers = 0;
    settings.MaximumBuffers = 1;
    TraceSession session(SessionName, Dir / "settings.etl", settings);
    ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
    // Points into the block that was passed to StartTraceW, so these are the values the call wrote
    // back and not those asked for.
    const EVENT_TRACE_PROPERTIES* p = session.Block.Properties();
    EXPECT_EQ(p->BufferSize, 1024u);
    EXPECT_EQ(p->MinimumBuffers, 2u);
    EXPECT_EQ(p->MaximumBuffers, 2u);
    const std::u16string stored(
        reinterpret_cast<const char16_t*>(session.Block.Bytes + SessionProperties::LoggerNameAt));
    EXPECT_EQ(stored, SessionName);
}

TEST_F(EtwController, SessionNamesAreUniqueWhateverTheirCase)
{
    KSV_SKIP_WHILE_HELD_ELSEWHERE();
    TraceSession first(SessionName, Dir / "first.etl");
    ASSERT_EQ(first.Status, static_cast<ULONG>(ERROR_SUCCESS));
    // The same name as SessionName but for its case.
    TraceSession second(u"KESTOV etw CONTROLLER", Dir / "second.etl");
    EXPECT_EQ(second.Status, static_cast<ULONG>(ERROR_ALREADY_EXISTS));
    // The second start did not touch a file: the name is checked first.
    EXPECT_FALSE(std::filesystem::exists(Dir / "second.etl"));
    TraceSession kernel(KERNEL_LOGGER_NAMEW, Dir / "kernel.etl");
    ASSERT_EQ(kernel.Status, static_cast<ULONG>(ERROR_SUCCESS));
    // The kernel logger's fixed name is compared without regard to case as well.
    TraceSession secondKernel(u"nt kernel logger", Dir / "kernel2.etl");
    EXPECT_EQ(secondKernel.Status, static_cast<ULONG>(ERROR_ALREADY_EXISTS));
    // Stopping frees the name, so the third start can take it.
    first.Stop();
    TraceSession third(SessionName, Dir / "third.etl");
    EXPECT_EQ(third.Status, static_cast<ULONG>(ERROR_SUCCESS));
}

TEST_F(EtwController, FailedStartKeepsTheFileOfAnEarlierSession)
{
    TraceSession holder(SessionName, Dir / "holder.etl");
    ASSERT_EQ(holder.Status, static_cast<ULONG>(ERROR_SUCCESS));
    {
        // The inner scope ends this session before the refused start, so its file is finished and
        // its slot is free.
        TraceSession earlier(u"Kestov Etw Earlier", Dir / "earlier.etl");
        ASSERT_EQ(earlier.Status, static_cast<ULONG>(ERROR_SUCCESS));
    }
    // This start takes the slot the earlier session left, then fails on the name.
    TraceSession refused(SessionName, Dir / "refused.etl");
    ASSERT_EQ(refused.Status, static_cast<ULONG>(ERROR_ALREADY_EXISTS));
    // A failed start has to clean up after itself. If it went by a file name still standing in the
    // reused slot, it would delete this finished trace.
    EXPECT_TRUE(std::filesystem::exists(Dir / "earlier.etl"));
    EXPECT_EQ(ReadTraces({Dir / "earlier.etl"}).OpenStatus, static_cast<ULONG>(ERROR_SUCCESS));
}

TEST_F(EtwController, StoppedSessionsHandleIsRefusedEvenWhenItsSlotIsReused)
{
    TraceSession first(SessionName, Dir / "first.etl");
    ASSERT_EQ(first.Status, static_cast<ULONG>(ERROR_SUCCESS));
    // Kept before the stop, to be used afterwards as a caller with an outdated handle would.
    const TRACEHANDLE stale = first.Handle;
    ASSERT_EQ(first.Stop(), static_cast<ULONG>(ERROR_SUCCESS));
    TraceSession second(SessionName, Dir / "second.etl");
    ASSERT_EQ(second.Status, static_cast<ULONG>(ERROR_SUCCESS));
    // A handle must say more than which slot it means. If it were the slot alone, the old handle
    // would now reach the second session, and the stop below would end it.
    EXPECT_NE(second.Handle, stale);

    EXPECT_EQ(EmitNumber(stale, 1), static_cast<ULONG>(ERROR_INVALID_HANDLE));
    SessionProperties block = MakeBlock(Dir / "x.etl");
    const ULONG codes[] = {EVENT_TRACE_CONTROL_QUERY, EVENT_TRACE_CONTROL_FLUSH, EVENT_TRACE_CONTROL_STOP};
    for (ULONG code : codes) {
        EXPECT_EQ(ControlTraceW(stale, nullptr, block.Properties(), code), static_cast<ULONG>(ERROR_INVALID_HANDLE))
            << code;
    }
    EXPECT_EQ(EmitNumber(0, 1), static_cast<ULONG>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(EmitNumber(second.Handle, 2), static_cast<ULONG>(ERROR_SUCCESS));
    // Stopped before reading, so that the event still in a buffer gets to the file.
    second.Stop();
    const std::vector<ReadEvent> events = ReadTraces({Dir / "second.etl"}).Numbers();
    // Just the event with number 2: the one sent through the stale handle did not end up in the
    // session that followed.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Number(), 2u);
}

TEST_F(EtwController, ControlFindsASessionByHandleOrByName)
{
    TraceSession session(SessionName, Dir / "control.etl");
    ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
    ASSERT_EQ(EmitNumber(session.Handle, 1), static_cast<ULONG>(ERROR_SUCCESS));
    EVENT_TRACE_PROPERTIES* p = session.Block.Properties();

    // Updating is refused like the unknown code 9, although the session is running and the block
    // is valid.
    EXPECT_EQ(ControlTraceW(session.Handle, nullptr, p, EVENT_TRACE_CONTROL_UPDATE),
              static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ControlTraceW(session.Handle, nullptr, p, 9), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ControlTraceW(session.Handle, nullptr, nullptr, EVENT_TRACE_CONTROL_QUERY),
              static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ControlTraceW(0, u"No Such Kestov Session", p, EVENT_TRACE_CONTROL_STOP),
              static_cast<ULONG>(ERROR_WMI_INSTANCE_NOT_FOUND));
    // With neither a handle nor a name there is nothing to look up, which is a different error
    // from a name that no session has.
    EXPECT_EQ(ControlTraceW(0, nullptr, p, EVENT_TRACE_CONTROL_STOP), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
    // A zeroed block, as a caller passes when nothing was started.
    SessionProperties zero;
    // Handle and name are both right here, so the refusal comes from the block's zero length. The
    // session keeps running, as the flush that follows shows.
    EXPECT_EQ(ControlTraceW(session.Handle, SessionName.c_str(), zero.Properties(), EVENT_TRACE_CONTROL_STOP),
              static_cast<ULONG>(ERROR_BAD_LENGTH));

    // A flush writes the partial buffer and reports it.
    ASSERT_EQ(ControlTraceW(0, u"kestov ETW controller", p, EVENT_TRACE_CONTROL_FLUSH),
              static_cast<ULONG>(ERROR_SUCCESS));
    // The header buffer and the partial buffer with the one event.
    EXPECT_EQ(p->BuffersWritten, 2u);
    EXPECT_EQ(p->EventsLost, 0u);
    // The pool starts at its minimum; a look of the writer's while the
    // session is quiet may already have grown it towards its maximum.
    EXPECT_GE(p->NumberOfBuffers, 4u);
    EXPECT_LE(p->NumberOfBuffers, 16u);
    EXPECT_GE(p->FreeBuffers, 2u);
    // The session is still running at this point: what has been flushed can be read without a
    // stop.
    EXPECT_EQ(ReadTraces({Dir / "control.etl"}).Numbers().size(), 1u);

    ASSERT_EQ(ControlTraceW(0, SessionName.c_str(), p, EVENT_TRACE_CONTROL_STOP), static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(p->BuffersWritten, 2u);  // nothing new since the flush
    // A stopped session can no longer be found by its name.
    EXPECT_EQ(ControlTraceW(0, SessionName.c_str(), p, EVENT_TRACE_CONTROL_QUERY),
              static_cast<ULONG>(ERROR_WMI_INSTANCE_NOT_FOUND));
    // The session was stopped by name, behind the helper's back. Clearing the handle keeps the
    // helper from taking it for one that still runs.
    session.Handle = 0;
}

}  // namespace
