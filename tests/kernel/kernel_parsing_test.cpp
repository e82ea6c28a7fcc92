// The tracefs side of the kernel logger without a kernel: ring-buffer pages,
// format files and the mapping of raw records onto kernel logger events,
// each from bytes laid out by hand as the kernel lays them out.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/etw/kernel/kernel_event_mapper.h"
#include "platform/posix/etw/kernel/kernel_image_map.h"
#include "platform/posix/etw/kernel/ring_page.h"
#include "platform/posix/etw/kernel/ring_page_header.h"
#include "platform/posix/etw/kernel/tracefs_format.h"

using namespace ksv_etw;

namespace {

// A ring-buffer page: the 16-byte header, then event words.
class PageBuilder {
public:
    // The start time fills bytes 0 to 7. The commit word in bytes 8 to 15 stays zero here, since
    // Page() can only work it out once the events are known.
    explicit PageBuilder(uint64_t time) : Bytes(16, 0) { std::memcpy(Bytes.data(), &time, 8); }

    PageBuilder& Word(uint32_t value)
    {
        // The old size is kept because the resize moves the end; the new word goes where the data
        // ended before.
        const size_t at = Bytes.size();
        Bytes.resize(at + 4);
        std::memcpy(Bytes.data() + at, &value, 4);
        return *this;
    }
    // A data record of `words` 32-bit words, each holding `fill`.
    PageBuilder& Small(uint32_t delta, uint32_t words, uint32_t fill)
    {
        // The low 5 bits hold the length in words and the upper 27 the time delta: Small(10, 2, 1)
        // writes 10 * 32 + 2 = 322, then two words of 1. `words` has to stay within 1 to 28,
        // because 0 and 29 upwards mark the other record kinds.
        Word(words | (delta << 5));
        for (uint32_t i = 0; i < words; ++i) {
            Word(fill);
        }
        return *this;
    }
    // A record too long for type_len: its length (plus 4) in the next word.
    PageBuilder& Long(uint32_t delta, uint32_t bytes)
    {
        // Long(4, 120) writes 0x80, then 124, as the length word counts its own 4 bytes, then 30
        // data words. `bytes` must be a multiple of 4, or the data written falls short of the
        // length announced.
        Word(0u | (delta << 5)).Word(bytes + 4);
        for (uint32_t i = 0; i < bytes / 4; ++i) {
            Word(0xAB);
        }
        return *this;
    }
    // The delta is split at bit 27: Extend((1 << 27) + 5) puts 5 into the first word, 5 * 32 + 30
    // = 190, and 1 into the second.
    PageBuilder& Extend(uint64_t delta) { return Word(30u | static_cast<uint32_t>((delta & 0x7FFFFFF) << 5)).Word(static_cast<uint32_t>(delta >> 27)); }
    // Padding: its length word counts from itself to the next event.
    PageBuilder& Padding(uint32_t delta, uint32_t bytes) { return Word(29u | (delta << 5)).Word(bytes); }
    // The commit word: data bytes so far (or `dataBytes`), and flags.
    std::vector<uint8_t> Page(uint64_t flags = 0, int64_t dataBytes = -1) const
    {
        // Works on a copy, so the builder itself keeps a zero commit word and can give further
        // pages with other flags.
        std::vector<uint8_t> page = Bytes;
        // A negative `dataBytes` means everything after the 16-byte header. A smaller explicit
        // value makes a page whose commit ends in the middle of a record.
        const uint64_t commit = (dataBytes < 0 ? page.size() - 16 : static_cast<uint64_t>(dataBytes)) | flags;
        std::memcpy(page.data() + 8, &commit, 8);
        return page;
    }

    // Public so that a test can hand the bare header to the parser without going through Page().
    std::vector<uint8_t> Bytes;
};

// Collects what the parser reports. Sink is a plain function taking a context pointer, so the Seen
// object travels through the parser as `context`. The copied records still point into the page's
// bytes.
struct Seen {
    std::vector<RingRecord> Records;
    static void Sink(void* context, const RingRecord& record) { static_cast<Seen*>(context)->Records.push_back(record); }
};

// The page has to stay alive for as long as the caller reads the Data of a record in `seen`; Time
// and Length are held in the record itself.
RingPageSummary Parse(const std::vector<uint8_t>& page, Seen& seen)
{
    return ParseRingPage(page.data(), page.size(), Seen::Sink, &seen);
}

}  // namespace

TEST(RingPage, RecordTimesAndLengths)
{
    // Times are absolute, the page's start plus the deltas so far; Lengths are data bytes without
    // header or length words.
    struct Case {
        const char* Name;
        PageBuilder Page;
        std::vector<uint64_t> Times;
        std::vector<uint32_t> Lengths;
    };
    // Larger than 32 bits can hold, so a time cut to 32 bits would not pass.
    const uint64_t base = 5000000000ull;
    // In the second case the extension moves the clock by 2^27 + 5 and the record by 3 more, which
    // gives 2^27 + 8. In the last, the discarded event's length of 8 covers its length word and
    // one more word, so parsing goes on at the record with delta 2, at 7 + 2 = 9.
    std::vector<Case> cases = {
        {"deltas add up", PageBuilder(base).Small(10, 2, 1).Small(25, 3, 2), {base + 10, base + 35}, {8, 12}},
        {"time extend carries high delta bits", PageBuilder(base).Extend((1ull << 27) + 5).Small(3, 1, 7),
         {base + (1ull << 27) + 8}, {4}},
        {"long record takes its length from the next word", PageBuilder(base).Long(4, 120).Small(1, 1, 0),
         {base + 4, base + 5}, {120, 4}},
        {"padding with delta 0 ends the page", PageBuilder(base).Small(1, 1, 0).Padding(0, 0).Small(1, 1, 0),
         {base + 1}, {4}},
        {"a discarded event is skipped but moves the clock",
         PageBuilder(base).Padding(7, 8).Word(0).Small(2, 1, 0), {base + 9}, {4}},
    };
    for (const Case& c : cases) {
        Seen seen;
        // The page is a temporary that is gone after this statement, so the checks below use Time
        // and Length but not Data.
        const RingPageSummary summary = Parse(c.Page.Page(), seen);
        EXPECT_FALSE(summary.Malformed) << c.Name;
        // Fatal, because the loop below indexes the records by the expected count.
        ASSERT_EQ(seen.Records.size(), c.Times.size()) << c.Name;
        for (size_t i = 0; i < c.Times.size(); ++i) {
            EXPECT_EQ(seen.Records[i].Time, c.Times[i]) << c.Name << " record " << i;
            EXPECT_EQ(seen.Records[i].Length, c.Lengths[i]) << c.Name << " record " << i;
        }
    }
}

TEST(RingPage, DataOfARecordFollowsItsHeader)
{
    Seen seen;
    // The records point into the page: it must outlive them.
    const auto page = PageBuilder(1).Small(1, 1, 0x11).Long(1, 8).Page();
    Parse(page, seen);
    ASSERT_EQ(seen.Records.size(), 2u);
    uint32_t first = 0;
    std::memcpy(&first, seen.Records[0].Data, 4);
    EXPECT_EQ(first, 0x11u);
    uint32_t second = 0;
    std::memcpy(&second, seen.Records[1].Data, 4);
    // The length word before this data holds 8 + 4 = 12, so a Data pointer one word too early
    // would read 12 here.
    EXPECT_EQ(second, 0xABu);  // not the length word
}

TEST(RingPage, LostEventsAreCounted)
{
    // Two flag bits in the commit word above the data length: bit 31 says events were lost before
    // this page, bit 30 that their number is stored on the page.
    const uint64_t missed = 1ull << 31;
    const uint64_t stored = 1ull << 30;
    PageBuilder withCount(1);
    withCount.Small(1, 1, 0);
    // The commit is worked out before the count is appended, so it says 8 data bytes and the count
    // lies just behind them, at offset 24. A parser that took the count for event data would
    // report more than the one record.
    std::vector<uint8_t> page = withCount.Page(missed | stored);
    const uint64_t count = 42;
    page.resize(page.size() + 8);
    std::memcpy(page.data() + page.size() - 8, &count, 8);
    Seen seen;
    EXPECT_EQ(Parse(page, seen).LostBefore, 42u);
    EXPECT_EQ(seen.Records.size(), 1u);

    Seen uncounted;
    // With the lost flag but no stored number, the loss is reported as 1, the least it can have
    // been.
    EXPECT_EQ(Parse(PageBuilder(1).Small(1, 1, 0).Page(missed), uncounted).LostBefore, 1u);
    Seen none;
    EXPECT_EQ(Parse(PageBuilder(1).Small(1, 1, 0).Page(), none).LostBefore, 0u);
}

TEST(RingPage, RecordRunningPastTheDataIsDropped)
{
    Seen seen;
    // The header promises 3 words; the commit ends after 2.
    const RingPageSummary summary = Parse(PageBuilder(1).Small(1, 1, 0).Small(1, 3, 0).Page(0, 8 + 8), seen);
    // The first record takes 8 of the 16 committed bytes. The second needs 4 + 12 = 16 but only 8
    // are left, so it must not reach the sink, while the record before it is kept.
    EXPECT_TRUE(summary.Malformed);
    EXPECT_EQ(seen.Records.size(), 1u);
    Seen tooShort;
    // Nine bytes are fewer than the 16-byte header, so there is no whole commit word to go by.
    EXPECT_TRUE(ParseRingPage(PageBuilder(1).Bytes.data(), 9, Seen::Sink, &tooShort).Malformed);
}

namespace {

// Format files as this kernel version writes them, offsets included.
const char* const CommonFields =
    "\tfield:unsigned short common_type;\toffset:0;\tsize:2;\tsigned:0;\n"
    "\tfield:unsigned char common_flags;\toffset:2;\tsize:1;\tsigned:0;\n"
    "\tfield:unsigned char common_preempt_count;\toffset:3;\tsize:1;\tsigned:0;\n"
    "\tfield:int common_pid;\toffset:4;\tsize:4;\tsigned:1;\n\n";

// Builds a format file's text and runs it through the real parser, so the mapper learns offsets
// the way it would from tracefs. The check is an EXPECT because a function that returns a value
// cannot use ASSERT.
TraceEventFormat Format(const char* name, int id, const std::string& fields)
{
    std::ostringstream text;
    text << "name: " << name << "\nID: " << id << "\nformat:\n" << CommonFields << fields << "\nprint fmt: \"\"\n";
    TraceEventFormat format;
    EXPECT_TRUE(ParseEventFormat(text.str(), format)) << name;
    return format;
}

// The same constant goes into the format's ID line and into the record's common_type, which is how
// a raw record finds its format. The type is 16 bits wide because common_type is.
enum : uint16_t { SwitchId = 361, IrqEntryId = 219, IrqExitId = 220, SoftEntryId = 221, SoftExitId = 222,
                  TimerEntryId = 463, TimerExitId = 465, LocalTimerEntryId = 136, LocalTimerExitId = 137,
                  WakingId = 358, BioQueueId = 1146, FileFaultId = 620 };

// What /proc would tell: thread 666 has gone, every other one is of
// process 1000 + its id.
bool FakeFacts(uint32_t threadId, ksv_etw::ThreadFacts& facts)
{
    // Stands for a thread that ended before it could be looked up; the mapper must then name it
    // without a process.
    if (threadId == 666) {
        return false;
    }
    // Derived from the thread id so that a test can tell whose facts it got: thread 500 belongs to
    // process 1500.
    facts.ProcessId = 1000 + threadId;
    facts.Policy = 1;
    facts.Priority = 50;
    facts.ProcessName = "host";
    return true;
}

TraceEventFormat SwitchFormat()
{
    // The last field ends at 60 + 4 = 64, which is also the default size of a Raw record.
    return Format("sched_switch", SwitchId,
                  "\tfield:char prev_comm[16];\toffset:8;\tsize:16;\tsigned:0;\n"
                  "\tfield:pid_t prev_pid;\toffset:24;\tsize:4;\tsigned:1;\n"
                  "\tfield:int prev_prio;\toffset:28;\tsize:4;\tsigned:1;\n"
                  "\tfield:long prev_state;\toffset:32;\tsize:8;\tsigned:1;\n"
                  "\tfield:char next_comm[16];\toffset:40;\tsize:16;\tsigned:0;\n"
                  "\tfield:pid_t next_pid;\toffset:56;\tsize:4;\tsigned:1;\n"
                  "\tfield:int next_prio;\toffset:60;\tsize:4;\tsigned:1;\n");
}

// Threads 7000-7099 are the capturing process's own.
bool FakeOwn(uint32_t threadId)
{
    return threadId >= 7000 && threadId < 7100;
}

// A raw record: common fields, then values at the offsets the formats give.
struct Raw {
    // The common fields, cut to `size` bytes.
    explicit Raw(uint16_t id, int32_t pid = 77, size_t size = 64) : Bytes(size < 8 ? 8 : size, 0)
    {
        // The buffer has at least 8 bytes up to the resize below, so both copies fit even when a
        // test asks for a record of 3 bytes.
        std::memcpy(Bytes.data(), &id, 2);
        std::memcpy(Bytes.data() + 4, &pid, 4);
        Bytes.resize(size);
    }
    // The argument's type decides how many bytes are written, which is why callers spell out
    // int32_t or uint64_t to match the field's size. Nothing checks the range: offset plus size
    // must stay within the record, as with a 4-byte value at 60 in 64 bytes.
    template <typename T>
    Raw& At(size_t offset, T value)
    {
        std::memcpy(Bytes.data() + offset, &value, sizeof value);
        return *this;
    }
    Raw& Text(size_t offset, const std::string& text)
    {
        // The terminating zero is copied too, so a shorter text written over a longer one still
        // ends in the right place.
        std::memcpy(Bytes.data() + offset, text.c_str(), text.size() + 1);
        return *this;
    }
    std::vector<uint8_t> Bytes;
};

// Holds a mapper that has learned the events these tests feed and gathers its output. Thread facts
// come from FakeFacts and FakeOwn instead of /proc, so results do not depend on the machine's
// threads.
class MapperTest : public ::testing::Test {
protected:
    MapperTest() : Mapper(KernelGroups{true, true, true, true}, &FakeFacts, &FakeOwn)
    {
        // EXPECT and not ASSERT, since a constructor cannot return early through gtest's fatal
        // checks. Learning has to come before feeding: Map ignores a record whose id it was not
        // taught, as the one with id 999 shows.
        EXPECT_TRUE(Mapper.Learn("sched", "sched_switch", SwitchFormat()));
        EXPECT_TRUE(Mapper.Learn("sched", "sched_waking",
                                 Format("sched_waking", WakingId,
                                        "\tfield:char comm[16];\toffset:8;\tsize:16;\tsigned:0;\n"
                                        "\tfield:pid_t pid;\toffset:24;\tsize:4;\tsigned:1;\n"
                                        "\tfield:int prio;\toffset:28;\tsize:4;\tsigned:1;\n"
                                        "\tfield:int target_cpu;\toffset:32;\tsize:4;\tsigned:1;\n")));
        EXPECT_TRUE(Mapper.Learn("block", "block_bio_queue",
                                 Format("block_bio_queue", BioQueueId,
                                        "\tfield:dev_t dev;\toffset:8;\tsize:4;\tsigned:0;\n"
                                        "\tfield:sector_t sector;\toffset:16;\tsize:8;\tsigned:0;\n")));
        EXPECT_TRUE(Mapper.Learn("filemap", "mm_filemap_fault",
                                 Format("mm_filemap_fault", FileFaultId,
                                        "\tfield:u64 i_ino;\toffset:8;\tsize:8;\tsigned:0;\n")));
        EXPECT_TRUE(Mapper.Learn("irq", "irq_handler_entry",
                                 Format("irq_handler_entry", IrqEntryId,
                                        "\tfield:int irq;\toffset:8;\tsize:4;\tsigned:1;\n"
                                        "\tfield:__data_loc char[] name;\toffset:12;\tsize:4;\tsigned:0;\n")));
        EXPECT_TRUE(Mapper.Learn("irq", "irq_handler_exit",
                                 Format("irq_handler_exit", IrqExitId,
                                        "\tfield:int irq;\toffset:8;\tsize:4;\tsigned:1;\n"
                                        "\tfield:int ret;\toffset:12;\tsize:4;\tsigned:1;\n")));
        // Entry and exit carry the same single field, so one description serves both; the id alone
        // tells them apart.
        const char* vec = "\tfield:unsigned int vec;\toffset:8;\tsize:4;\tsigned:0;\n";
        EXPECT_TRUE(Mapper.Learn("irq", "softirq_entry", Format("softirq_entry", SoftEntryId, vec)));
        EXPECT_TRUE(Mapper.Learn("irq", "softirq_exit", Format("softirq_exit", SoftExitId, vec)));
        EXPECT_TRUE(Mapper.Learn("timer", "hrtimer_expire_entry",
                                 Format("hrtimer_expire_entry", TimerEntryId,
                                        "\tfield:void * hrtimer;\toffset:8;\tsize:8;\tsigned:0;\n"
                                        "\tfield:s64 now;\toffset:16;\tsize:8;\tsigned:1;\n"
                                        "\tfield:void * function;\toffset:24;\tsize:8;\tsigned:0;\n")));
        EXPECT_TRUE(Mapper.Learn("timer", "hrtimer_expire_exit",
                                 Format("hrtimer_expire_exit", TimerExitId,
                                        "\tfield:void * hrtimer;\toffset:8;\tsize:8;\tsigned:0;\n")));
        const char* vector = "\tfield:int vector;\toffset:8;\tsize:4;\tsigned:1;\n";
        EXPECT_TRUE(Mapper.Learn("irq_vectors", "local_timer_entry", Format("local_timer_entry", LocalTimerEntryId, vector)));
        EXPECT_TRUE(Mapper.Learn("irq_vectors", "local_timer_exit", Format("local_timer_exit", LocalTimerExitId, vector)));
    }

    void Feed(uint32_t cpu, uint64_t time, const Raw& raw)
    {
        // The RingRecord only points at the bytes of `raw`, so a temporary Raw is enough as long
        // as Map finishes with them before it returns.
        Mapper.Map(cpu, RingRecord{time, raw.Bytes.data(), static_cast<uint32_t>(raw.Bytes.size())}, Out);
    }
    // The text starts at offset 16, right behind the two fixed fields. For "virtio1-req.0", 13
    // characters and the zero, the location word is (14 << 16) | 16 = 0x000E0010.
    static Raw IrqEntry(int32_t irq, const std::string& name)
    {
        // __data_loc: length in the high half, offset in the low half.
        return Raw(IrqEntryId).At(8, irq).At(12, static_cast<uint32_t>(((name.size() + 1) << 16) | 16)).Text(16, name);
    }

    KernelEventMapper Mapper;
    // Grows with each Feed, so indices in a test count from its first record unless the test
    // clears it. A record's Image is an index into Mapper.Images or Mapper.Names, depending on its
    // Kind.
    std::vector<KernelRecord> Out;
};

}  // namespace

TEST_F(MapperTest, ContextSwitchNamesNewAndOldThread)
{
    // The switch comes first and the names it brought up follow it. Thread 0 is the idle task and
    // gets no name, hence two records and not three.
    Feed(7, 500, Raw(SwitchId).At(24, int32_t{4242}).At(56, int32_t{0}));
    ASSERT_EQ(Out.size(), 2u);  // and the old thread's name: the idle task has none
    EXPECT_EQ(Out[1].Kind, KernelRecordKind::ThreadName);
    EXPECT_EQ(Out[0].Kind, KernelRecordKind::ContextSwitch);
    EXPECT_EQ(Out[0].Processor, 7u);  // the CPU whose ring held it
    EXPECT_EQ(Out[0].Time, 500u);
    EXPECT_EQ(Out[0].ThreadId, 0u);  // the idle task
    EXPECT_EQ(Out[0].OldThreadId, 4242u);
}

TEST_F(MapperTest, InterruptActionGetsAnImageOfItsNameOnce)
{
    // An entry yields only the image, and only for a name not seen before. The interrupt record
    // itself appears at the exit, when both of its times are known.
    Feed(1, 1000, IrqEntry(11, "virtio1-req.0"));
    Feed(1, 1500, Raw(IrqExitId).At(8, int32_t{11}));
    Feed(1, 2000, IrqEntry(11, "virtio1-req.0"));
    Feed(1, 2100, Raw(IrqExitId).At(8, int32_t{11}));
    Feed(1, 3000, IrqEntry(11, "eth0"));  // a second action on a shared line
    Feed(1, 3400, Raw(IrqExitId).At(8, int32_t{11}));
    ASSERT_EQ(Out.size(), 5u);
    EXPECT_EQ(Out[0].Kind, KernelRecordKind::Image);
    EXPECT_EQ(Out[0].Time, 1000u);  // before the ISR that needs it
    EXPECT_EQ(Mapper.Images[Out[0].Image].Name, "virtio1-req.0");
    EXPECT_EQ(Mapper.Images[Out[0].Image].Base, 0x7F000000u);
    EXPECT_EQ(Out[1].Kind, KernelRecordKind::Interrupt);
    EXPECT_EQ(Out[1].Processor, 1u);
    EXPECT_EQ(Out[1].InitialTime, 1000u);
    EXPECT_EQ(Out[1].Time, 1500u);
    EXPECT_EQ(Out[1].Routine, 0x7F000000u);
    EXPECT_EQ(Out[1].Vector, 11u);
    EXPECT_EQ(Out[2].Routine, 0x7F000000u);
    EXPECT_EQ(Out[3].Kind, KernelRecordKind::Image);
    EXPECT_EQ(Mapper.Images[Out[3].Image].Name, "eth0");
    // Each new action name takes the next address, 0x100 above the one before, so routines of
    // different actions stay apart.
    EXPECT_EQ(Out[4].Routine, 0x7F000100u);
}

TEST_F(MapperTest, NestedHandlersCloseInnerFirst)
{
    // Three handlers are open on one CPU by time 22: a softirq, the local timer interrupt inside
    // it and an hrtimer callback inside that. Records come out in the order of the exits, so the
    // outermost handler is last.
    Feed(2, 10, Raw(SoftEntryId).At(8, uint32_t{3}));
    Feed(2, 20, Raw(LocalTimerEntryId).At(8, int32_t{236}));
    Feed(2, 22, Raw(TimerEntryId).At(8, uint64_t{0xffff888000001000}).At(24, uint64_t{0xffffffff81234560}));
    Feed(2, 27, Raw(TimerExitId).At(8, uint64_t{0xffff888000001000}));
    Feed(2, 30, Raw(LocalTimerExitId).At(8, int32_t{236}));
    Feed(2, 40, Raw(SoftExitId).At(8, uint32_t{3}));
    ASSERT_EQ(Out.size(), 3u);
    EXPECT_EQ(Out[0].Kind, KernelRecordKind::TimerDpc);
    EXPECT_EQ(Out[0].InitialTime, 22u);
    // The exit record has only the hrtimer's address; the function has to be remembered from the
    // entry. All 64 bits of it are kept.
    EXPECT_EQ(Out[0].Routine, 0xffffffff81234560u);
    EXPECT_EQ(Out[1].Kind, KernelRecordKind::Interrupt);
    // The routine is made up for the kind of interrupt; the vector number 236 from the record
    // plays no part in it.
    EXPECT_EQ(Out[1].Routine, VectorRoutine(0));
    EXPECT_EQ(Out[1].InitialTime, 20u);
    EXPECT_EQ(Out[2].Kind, KernelRecordKind::Dpc);
    EXPECT_EQ(Out[2].Routine, SoftirqRoutine(3));
    EXPECT_EQ(Out[2].InitialTime, 10u);
    EXPECT_EQ(Out[2].Time, 40u);
}

TEST_F(MapperTest, ExitWithoutItsEntryGivesNothing)
{
    Feed(0, 10, Raw(SoftExitId).At(8, uint32_t{3}));                  // entered before the capture
    Feed(0, 20, Raw(SoftEntryId).At(8, uint32_t{3}));
    Feed(1, 30, Raw(SoftExitId).At(8, uint32_t{3}));                  // another CPU's exit
    Feed(0, 40, Raw(IrqExitId).At(8, int32_t{5}));                    // no such line open
    EXPECT_TRUE(Out.empty());
    EXPECT_EQ(Mapper.UnmatchedExits(), 3u);
    // The stray exits must not have closed the softirq entered at 20, neither the one on another
    // CPU nor the one of another kind.
    Feed(0, 50, Raw(SoftExitId).At(8, uint32_t{3}));
    ASSERT_EQ(Out.size(), 1u);
    EXPECT_EQ(Out[0].InitialTime, 20u);
}

TEST_F(MapperTest, TruncatedOrUnknownRecordsAreIgnored)
{
    // 40 bytes hold the old thread and its state but end before next_pid at 56. A record is taken
    // whole or not at all, so no half-filled switch may come out.
    Feed(0, 10, Raw(SwitchId, 1, 40));   // ends before next_pid
    Feed(0, 10, Raw(999));               // an event we did not enable
    Feed(0, 10, Raw(SwitchId, 1, 3));    // not even a common header
    EXPECT_TRUE(Out.empty());
}

namespace {

// sched_switch from `previous` in `state` (the kernel's reported bits) to
// `next`, with their prios.
Raw SwitchRecord(int32_t previous, int64_t state, int32_t next, int32_t prevPrio = 120, int32_t nextPrio = 120)
{
    // Whatever its id, the thread leaving is called "prev" and the one arriving "next". A test
    // that switches a thread both out and in has to set the names itself, or the mapper takes the
    // difference for a rename.
    return Raw(SwitchId).Text(8, "prev").At(24, previous).At(28, prevPrio).At(32, state).Text(40, "next").At(56, next).At(60, nextPrio);
}

}  // namespace

// The old thread's state in Windows's terms, from prev_state and what the
// thread did since it last slept interruptibly: each case a run of records
// of one thread, the last of them the switch looked at.
TEST_F(MapperTest, SwitchTellsWhatTheOldThreadWaitsFor)
{
    // The order matters: `bits` below is indexed by these values, so a new step needs its entry at
    // the same place there.
    enum Step { Sleep, Uninterruptible, Preempted, Runnable, FileFault, BlockIo, Dead, KernelIdle, Stopped };
    // What came before an uninterruptible sleep decides its reason. A fault outranks block I/O but
    // explains one wait only: in {FileFault, BlockIo, Uninterruptible, Preempted, Uninterruptible}
    // the first sleep uses it up and the second falls back to WrKernel. Block I/O queued before a
    // fault, or without one, explains further waits too, until an interruptible sleep ends it.
    const struct {
        const char* name;
        std::vector<Step> steps;
        int8_t state;
        int8_t mode;
        int8_t reason;
    } cases[] = {
        {"preempted", {Preempted}, ThreadStateReady, WaitModeKernel, WaitReasonWrPreempted},
        {"yielded while runnable", {Runnable}, ThreadStateReady, WaitModeKernel, WaitReasonWrPreempted},
        {"user wait", {Sleep}, ThreadStateWaiting, WaitModeUser, WaitReasonUserRequest},
        {"kernel thread's idle wait", {KernelIdle}, ThreadStateWaiting, WaitModeUser, WaitReasonWrQueue},
        {"stopped", {Stopped}, ThreadStateWaiting, WaitModeUser, WaitReasonSuspended},
        {"uninterruptible, nothing before", {Uninterruptible}, ThreadStateWaiting, WaitModeKernel, WaitReasonWrKernel},
        {"page-in", {FileFault, Uninterruptible}, ThreadStateWaiting, WaitModeKernel, WaitReasonPageIn},
        {"block I/O of its own", {BlockIo, Uninterruptible}, ThreadStateWaiting, WaitModeKernel, WaitReasonExecutive},
        {"a fault after block I/O", {BlockIo, FileFault, Uninterruptible}, ThreadStateWaiting, WaitModeKernel,
         WaitReasonPageIn},
        {"the reads a fault queues are the page-in's", {FileFault, BlockIo, Uninterruptible}, ThreadStateWaiting,
         WaitModeKernel, WaitReasonPageIn},
        {"a fault's wait is its own only", {FileFault, BlockIo, Uninterruptible, Preempted, Uninterruptible},
         ThreadStateWaiting, WaitModeKernel, WaitReasonWrKernel},
        {"block I/O before a fault outlasts its wait", {BlockIo, FileFault, Uninterruptible, Uninterruptible},
         ThreadStateWaiting, WaitModeKernel, WaitReasonExecutive},
        {"a fsync's waits one after another", {BlockIo, Uninterruptible, Preempted, Uninterruptible},
         ThreadStateWaiting, WaitModeKernel, WaitReasonExecutive},
        {"an interruptible sleep ends the cause", {FileFault, Sleep, Uninterruptible}, ThreadStateWaiting,
         WaitModeKernel, WaitReasonWrKernel},
        {"another thread's I/O is not its own", {Uninterruptible}, ThreadStateWaiting, WaitModeKernel,
         WaitReasonWrKernel},
        {"ended", {Dead}, ThreadStateTerminated, WaitModeKernel, 0},
    };
    int32_t thread = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mapper lives through the whole table, so a reused thread would bring along its
        // earlier causes. The gap of 10 also keeps thread + 1, which does the foreign I/O, from
        // being a later case's thread.
        thread += 10;  // a thread of its own per case, which nothing came before
        Out.clear();
        // Leaves 100 time units per case, the first starting at 51000. A case feeds at most 11
        // records, so times keep rising across the table.
        uint64_t time = static_cast<uint64_t>(thread) * 100;
        // Another thread's block I/O, which must not count.
        Feed(0, time++, Raw(BioQueueId, thread + 1));
        for (Step step : c.steps) {
            // These two are no switches: the thread is the record's common_pid and keeps running,
            // so it need not be switched back in.
            if (step == FileFault || step == BlockIo) {
                Feed(0, time++, Raw(step == FileFault ? FileFaultId : BioQueueId, thread));
                continue;
            }
            // prev_state by Step. The fifth and sixth entries only fill the places of FileFault
            // and BlockIo, which never get here.
            const int64_t bits[] = {0x1, 0x2, 0x100, 0x0, 0, 0, 0x10, 0x80, 0x4};
            Feed(0, time++, SwitchRecord(thread, bits[step], 0));
            // Brings the thread back from idle so that the next step happens while it runs. This
            // also follows the last step, so the switch to look at is not the last record in Out.
            Feed(0, time++, SwitchRecord(0, 0, thread));
        }
        // The last switch out of the thread.
        const KernelRecord* last = nullptr;
        // Goes on past the first match on purpose: in a case with several sleeps, only the last
        // switch away from the thread shows the state asked for. The pointer stays good because
        // nothing is added to Out after this.
        for (const KernelRecord& record : Out) {
            if (record.Kind == KernelRecordKind::ContextSwitch && record.OldThreadId == static_cast<uint32_t>(thread)) {
                last = &record;
            }
        }
        // Fatal, as the checks below read through the pointer.
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->OldThreadState, c.state);
        EXPECT_EQ(last->OldThreadWaitMode, c.mode);
        EXPECT_EQ(last->OldThreadWaitReason, c.reason);
    }
}

TEST_F(MapperTest, SwitchCarriesBothPriorities)
{
    // Gives three records: the switch, then the names of 500 and 501. The second switch is
    // therefore at index 3.
    Feed(3, 10, SwitchRecord(500, 0x1, 501, 120, 9));
    Feed(3, 20, SwitchRecord(501, 0x1, 502, -1, 139));  // a deadline thread's -1
    ASSERT_EQ(Out[0].Kind, KernelRecordKind::ContextSwitch);
    EXPECT_EQ(Out[0].OldThreadPriority, 120u);
    EXPECT_EQ(Out[0].NewThreadPriority, 9u);
    EXPECT_EQ(Out[0].Processor, 3u);
    const KernelRecord& second = Out[3];  // after the two names
    ASSERT_EQ(second.Kind, KernelRecordKind::ContextSwitch);
    // The record's priority is unsigned, so -1 is reported as 0 and not as a huge number.
    EXPECT_EQ(second.OldThreadPriority, 0u);
    EXPECT_EQ(second.NewThreadPriority, 139u);
}

TEST_F(MapperTest, WakingIsAReadyThreadEventOfTheWaker)
{
    // Thread 700 on CPU 2 wakes 500, whose last CPU was 5.
    Feed(2, 1000, Raw(WakingId, 700).Text(8, "engine").At(24, int32_t{500}).At(28, int32_t{9}).At(32, int32_t{5}));
    ASSERT_EQ(Out.size(), 2u);
    EXPECT_EQ(Out[0].Kind, KernelRecordKind::ReadyThread);
    EXPECT_EQ(Out[0].Time, 1000u);
    EXPECT_EQ(Out[0].Processor, 2u);
    // The waker is the thread that was running, taken from common_pid; the woken thread goes into
    // OldThreadId.
    EXPECT_EQ(Out[0].ThreadId, 700u);
    EXPECT_EQ(Out[0].OldThreadId, 500u);
    // For this kind of record Image is no index: it carries the target CPU.
    EXPECT_EQ(Out[0].Image, 5u);
    // The woken thread's name, by the waking's comm.
    EXPECT_EQ(Out[1].Kind, KernelRecordKind::ThreadName);
    EXPECT_EQ(Out[1].ThreadId, 500u);
    EXPECT_STREQ(Mapper.Names[Out[1].Image].Comm, "engine");
    Feed(2, 1100, Raw(WakingId, 1, 30));  // cut before target_cpu
    // The cut record still held a whole pid, but without target_cpu neither a wake-up nor a name
    // may come of it.
    EXPECT_EQ(Out.size(), 2u);
}

TEST_F(MapperTest, EachThreadIsNamedOnceWithWhatProcTells)
{
    // Brings up both threads, 500 as "prev" and 666 as "next". The record after it swaps the roles
    // but keeps each thread's name, so it adds only its switch: 3 + 1 = 4 records.
    Feed(0, 10, SwitchRecord(500, 0x1, 666));
    Feed(0, 20, SwitchRecord(666, 0x1, 500).Text(8, "next").Text(40, "prev"));  // named as before
    ASSERT_EQ(Out.size(), 4u);
    ASSERT_EQ(Out[1].Kind, KernelRecordKind::ThreadName);
    const KernelThreadName& first = Mapper.Names[Out[1].Image];
    EXPECT_EQ(first.ThreadId, 500u);
    EXPECT_STREQ(first.Comm, "prev");
    EXPECT_EQ(first.Facts.ProcessId, 1500u);
    EXPECT_EQ(first.Facts.Policy, 1);
    EXPECT_EQ(first.Facts.Priority, 50);
    EXPECT_EQ(first.Facts.ProcessName, "host");
    const KernelThreadName& gone = Mapper.Names[Out[2].Image];
    EXPECT_EQ(gone.ThreadId, 666u);
    EXPECT_STREQ(gone.Comm, "next");
    // The lookup failed for 666, so process and policy keep their unknown values, while the name
    // from the switch record is still reported.
    EXPECT_EQ(gone.Facts.ProcessId, 0xFFFFFFFFu);
    EXPECT_EQ(gone.Facts.Policy, -1);
    // A written name's slot is taken again.
    Mapper.ReleaseName(Out[2].Image);
    // Thread 777 is new and needs a slot for its name. The check below expects the released one,
    // so a long capture need not grow the table with each thread it names.
    Feed(0, 30, SwitchRecord(500, 0x1, 777));
    ASSERT_EQ(Out.size(), 6u);
    EXPECT_EQ(Out[5].Image, Out[2].Image);
    // Renamed once it ran: named again under its new name, once.
    Feed(0, 40, SwitchRecord(0, 0, 500).Text(40, "worker"));
    Feed(0, 50, SwitchRecord(500, 0x1, 0).Text(8, "worker"));
    // The switch at 40 adds itself and the new name; the one at 50 adds only itself, since
    // "worker" is known by then.
    ASSERT_EQ(Out.size(), 9u);
    EXPECT_EQ(Out[7].Kind, KernelRecordKind::ThreadName);
    EXPECT_EQ(Out[7].ThreadId, 500u);
    EXPECT_STREQ(Mapper.Names[Out[7].Image].Comm, "worker");
}

TEST_F(MapperTest, ProcLookupsPerSecondAreBounded)
{
    // Ten more new threads than one second allows. Their times lie nanoseconds apart, within the
    // same second of the trace.
    const uint32_t many = KernelEventMapper::MaxLookupsPerSecond + 10;
    for (uint32_t i = 0; i < many; ++i) {
        Feed(0, 1000 + i, SwitchRecord(static_cast<int32_t>(2000 + i), 0x1, 0));
    }
    uint32_t lookedUp = 0;
    for (const KernelRecord& record : Out) {
        // Threads over the limit are still named, only without a process, so it is the facts that
        // tell who was looked up.
        if (record.Kind == KernelRecordKind::ThreadName && Mapper.Names[record.Image].Facts.ProcessId != 0xFFFFFFFFu) {
            ++lookedUp;
        }
    }
    EXPECT_EQ(lookedUp, KernelEventMapper::MaxLookupsPerSecond);
    // The next second looks up again.
    Feed(0, 2000000000ull, SwitchRecord(9000, 0x1, 0));
    // The budget goes by the records' times, so moving the time on is enough. The last record is
    // the name of thread 9000, whose process is 1000 + 9000.
    EXPECT_EQ(Mapper.Names[Out.back().Image].Facts.ProcessId, 10000u);
}

// A thread first seen once the second's budget is spent: what its first
// name event knows, and what a later second adds.
TEST_F(MapperTest, ALookupTheBudgetDefersIsDoneInALaterSecond)
{
    struct Case {
        const char* What;
        int32_t Thread;
        const char* RenamedTo;  // before the next second, or null
        bool KnownAtOnce;
        const char* LaterName;  // the full name event a later second gives, or null
    };
    const Case cases[] = {
        {"another process's thread", 3000, nullptr, false, "prev"},
        {"the capturing process's own thread", 7005, nullptr, true, nullptr},
        {"a thread that ended before the lookup", 666, nullptr, false, nullptr},
        {"a thread renamed meanwhile: its last name", 3001, "worker", false, "worker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // A fresh mapper for each case, so that the budget is whole and no lookup is waiting from
        // the case before.
        KernelEventMapper mapper(KernelGroups{true, true, true, true}, &FakeFacts, &FakeOwn);
        ASSERT_TRUE(mapper.Learn("sched", "sched_switch", SwitchFormat()));
        std::vector<KernelRecord> out;
        auto feed = [&](uint64_t time, const Raw& raw) {
            mapper.Map(0, RingRecord{time, raw.Bytes.data(), static_cast<uint32_t>(raw.Bytes.size())}, out);
        };
        // Spends the budget: each record brings up one new thread, as the idle task needs no
        // lookup.
        for (uint32_t i = 0; i < KernelEventMapper::MaxLookupsPerSecond; ++i) {
            feed(1000 + i, SwitchRecord(static_cast<int32_t>(2000 + i), 0x1, 0));
        }
        out.clear();
        feed(5000, SwitchRecord(c.Thread, 0x1, 0));
        ASSERT_EQ(out.size(), 2u);
        // Only the capturing process's own thread is looked up in spite of the spent budget; the
        // others get a name with an unknown process.
        EXPECT_EQ(mapper.Names[out[1].Image].Facts.ProcessId != 0xFFFFFFFFu, c.KnownAtOnce);
        if (c.RenamedTo != nullptr) {
            // Still within the first second, so the lookup is waiting when the name changes, and
            // the later event has to carry the new one.
            feed(6000, SwitchRecord(c.Thread, 0x1, 0).Text(8, c.RenamedTo));
        }
        out.clear();
        // Waiting lookups are done while records are mapped, so some have to arrive in the new
        // second. Three of them also show that a finished lookup is not reported again.
        for (uint64_t k = 0; k < 3; ++k) {  // a record each: idle to idle, no names of its own
            feed(1000000000ull + k, SwitchRecord(0, 0, 0));
        }
        std::vector<const KernelThreadName*> later;
        for (const KernelRecord& record : out) {
            if (record.Kind == KernelRecordKind::ThreadName) {
                later.push_back(&mapper.Names[record.Image]);
            }
        }
        if (c.LaterName == nullptr) {
            // Nothing is left to tell: the process's own thread was complete at once, and the
            // lookup of 666 fails, which gives no second name event.
            EXPECT_TRUE(later.empty());
            continue;
        }
        ASSERT_EQ(later.size(), 1u);
        EXPECT_EQ(later[0]->ThreadId, static_cast<uint32_t>(c.Thread));
        EXPECT_STREQ(later[0]->Comm, c.LaterName);
        EXPECT_EQ(later[0]->Facts.ProcessId, 1000u + static_cast<uint32_t>(c.Thread));
        EXPECT_EQ(later[0]->Facts.ProcessName, "host");
    }
}

TEST_F(MapperTest, DeferredLookupsAreBounded)
{
    // With the lookups and the waiting places both used up, the last 5 threads find no room and
    // are counted as dropped. Ids from 10000 up stay clear of 7000 to 7099, which would get past
    // the budget.
    const uint32_t over = KernelEventMapper::MaxLookupsPerSecond + KernelEventMapper::MaxDeferredLookups + 5;
    for (uint32_t i = 0; i < over; ++i) {
        Feed(0, 1000 + i, SwitchRecord(static_cast<int32_t>(10000 + i), 0x1, 0));
    }
    EXPECT_EQ(Mapper.DroppedLookups(), 5u);
}

TEST(ThreadStat, PolicyAndPriority)
{
    // Field 19 nice, 40 rt_priority, 41 policy; the name holds a ") (".
    std::string fields;
    // Starts at 3 because the id and the name in parentheses are fields 1 and 2.
    for (int field = 3; field <= 52; ++field) {
        // The other fields hold their own number, so reading a neighbouring field by mistake gives
        // a value that does not match.
        const int value = field == 19 ? -5 : field == 40 ? 88 : field == 41 ? 1 : field;
        fields += " " + (field == 3 ? std::string("S") : std::to_string(value));
    }
    int32_t policy = 0;
    int32_t priority = 0;
    // Fields have to be counted from the last closing parenthesis; counting from the first would
    // take "(b)" for the state and shift the rest by one.
    ASSERT_TRUE(ksv_etw::ParseThreadStat("4711 (a) (b)" + fields + "\n", policy, priority));
    EXPECT_EQ(policy, 1);
    // Under policy 1 the priority is rt_priority, 88; the nice value of -5 is ignored.
    EXPECT_EQ(priority, 88);
    std::string normal = fields;
    // Only field 41 is exactly " 1 ", so this turns the policy to 0 and leaves the rest. The
    // priority is then the nice value.
    normal.replace(normal.rfind(" 1 "), 3, " 0 ");
    ASSERT_TRUE(ksv_etw::ParseThreadStat("4711 (a)" + normal, policy, priority));
    EXPECT_EQ(policy, 0);
    EXPECT_EQ(priority, -5);
    // The line ends long before field 41, so there is no policy to report.
    EXPECT_FALSE(ksv_etw::ParseThreadStat("4711 (a) S 1 2", policy, priority));
    EXPECT_FALSE(ksv_etw::ParseThreadStat("", policy, priority));
}

TEST(EventFormat, FieldsByNameAndSize)
{
    TraceEventFormat format;
    ASSERT_TRUE(ParseEventFormat(std::string("name: x\nID: 12\nformat:\n") + CommonFields +
                                     "\tfield:__data_loc char[] name;\toffset:12;\tsize:4;\tsigned:0;\n"
                                     "\tfield:char prev_comm[16];\toffset:16;\tsize:16;\tsigned:0;\n",
                                 format));
    EXPECT_EQ(format.Id, 12u);
    // An offset is given only when the size asked for matches the field's, so a field that changed
    // its width counts as missing and is not read wrongly.
    EXPECT_EQ(format.OffsetOf("common_pid", 4), 4);
    EXPECT_EQ(format.OffsetOf("name", 4), 12);
    EXPECT_EQ(format.OffsetOf("prev_comm", 16), 16);
    EXPECT_EQ(format.OffsetOf("prev_comm", 4), -1);  // a kernel whose layout we do not read
    EXPECT_EQ(format.OffsetOf("missing", 4), -1);
    // Without an ID line no record could be matched to the format, so parsing fails.
    EXPECT_FALSE(ParseEventFormat("name: x\nformat:\n", format));

    KernelEventMapper mapper(KernelGroups{true, false, false, false});
    // This format has the common fields only. Learning it must fail, or switches would be read at
    // offsets that do not exist.
    EXPECT_FALSE(mapper.Learn("sched", "sched_switch", Format("sched_switch", 1, "")));
}

// events/header_page as kernels write it: the reader takes only the layout
// of a 64-bit little-endian one and refuses the others by what differs.
TEST(RingPageLayout, OnlyTheLayoutTheParserReadsIsTaken)
{
    const std::string x86_64 = "\tfield: u64 timestamp;\toffset:0;\tsize:8;\tsigned:0;\n"
                               "\tfield: local_t commit;\toffset:8;\tsize:8;\tsigned:1;\n"
                               "\tfield: char overwrite;\toffset:8;\tsize:1;\tsigned:1;\n"
                               "\tfield: char data;\toffset:16;\tsize:4080;\tsigned:0;\n";
    // 16 + 65520 makes a 64 KB sub-buffer: the size of the data may vary, only where it starts is
    // fixed.
    const std::string bigPages = "\tfield: u64 timestamp;\toffset:0;\tsize:8;\tsigned:0;\n"
                                 "\tfield: local_t commit;\toffset:8;\tsize:8;\tsigned:1;\n"
                                 "\tfield: char data;\toffset:16;\tsize:65520;\tsigned:0;";
    // A 32-bit kernel: local_t is 4 bytes and the data follows it at 12.
    const std::string i386 = "\tfield: u64 timestamp;\toffset:0;\tsize:8;\tsigned:0;\n"
                             "\tfield: local_t commit;\toffset:8;\tsize:4;\tsigned:1;\n"
                             "\tfield: char overwrite;\toffset:8;\tsize:1;\tsigned:1;\n"
                             "\tfield: char data;\toffset:12;\tsize:4084;\tsigned:0;\n";
    // Both fields are out of place here, and the timestamp is the one reported.
    const std::string commitFirst = "\tfield: local_t commit;\toffset:0;\tsize:8;\tsigned:1;\n"
                                    "\tfield: u64 timestamp;\toffset:8;\tsize:8;\tsigned:0;\n"
                                    "\tfield: char data;\toffset:16;\tsize:4080;\tsigned:0;\n";
    const std::string padded = "\tfield: u64 timestamp;\toffset:0;\tsize:8;\tsigned:0;\n"
                               "\tfield: local_t commit;\toffset:8;\tsize:8;\tsigned:1;\n"
                               "\tfield: char data;\toffset:24;\tsize:4072;\tsigned:0;\n";
    // The overwrite flag belongs inside the commit word, at offset 8; at 16 it would lie on the
    // first data byte.
    const std::string flagAfter = "\tfield: u64 timestamp;\toffset:0;\tsize:8;\tsigned:0;\n"
                                  "\tfield: local_t commit;\toffset:8;\tsize:8;\tsigned:1;\n"
                                  "\tfield: char overwrite;\toffset:16;\tsize:1;\tsigned:1;\n"
                                  "\tfield: char data;\toffset:16;\tsize:4080;\tsigned:0;\n";
    const std::string noCommit = "\tfield: u64 timestamp;\toffset:0;\tsize:8;\tsigned:0;\n"
                                 "\tfield: char data;\toffset:16;\tsize:4080;\tsigned:0;\n";
    struct Case {
        const char* What;
        // A string and not a pointer, because the garbage case has a zero byte among its 29
        // characters and would be cut there.
        std::string Text;
        RingPageLayoutFault Fault;
    };
    // Text with no readable field lines counts as no description, while text that has fields but
    // not the ones needed counts as a missing field. That is why the garbage and the format file's
    // fields differ in their result.
    const Case cases[] = {
        {"x86-64", x86_64, RingPageLayoutFault::None},
        {"larger sub-buffers, no overwrite line, no last newline", bigPages, RingPageLayoutFault::None},
        {"32-bit commit", i386, RingPageLayoutFault::Commit},
        {"fields swapped", commitFirst, RingPageLayoutFault::Timestamp},
        {"data shifted", padded, RingPageLayoutFault::Data},
        {"overwrite past the commit word", flagAfter, RingPageLayoutFault::Overwrite},
        {"no commit", noCommit, RingPageLayoutFault::MissingField},
        {"empty", "", RingPageLayoutFault::NoDescription},
        {"garbage", std::string("\x01\xff field offset:0 size:8\0\n;;;", 29), RingPageLayoutFault::NoDescription},
        {"a format file's fields", std::string("ID: 12\n") + CommonFields, RingPageLayoutFault::MissingField},
        // Read only so far: a description after 4 KB of something else is none.
        {"beyond the bound", std::string(MaxHeaderPageBytes, ' ') + x86_64, RingPageLayoutFault::NoDescription},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckRingPageLayout(c.Text), c.Fault) << c.What;
    }
}

TEST(KernelGroups, FromMasksOrFlags)
{
    struct Case {
        const char* Name;
        uint32_t Flags;
        std::vector<uint32_t> Masks;
        bool Switches, Interrupts, Dpcs, Images;
    };
    // With the top bit set, the groups come from the mask words, and bits 16 upwards hold how many
    // there are. The same bit means different things by word: 0x4 in the first asks for images, in
    // the second for context switches. Without the top bit the flags count directly: 0x10
    // switches, 0x20 DPCs, 0x40 interrupts, 0x4 images.
    const Case cases[] = {
        {"the kernel session's two words", 0x80000000u | (2u << 16) | 120, {0x307, 0x4084}, true, true, true, true},
        {"context switches alone", 0x80000000u | (2u << 16) | 120, {0x0, 0x4}, true, false, false, false},
        {"one word: images only", 0x80000000u | (1u << 16) | 120, {0x4}, false, false, false, true},
        {"plain flags", 0x10 | 0x20, {}, true, false, true, false},
        {"plain interrupts and images", 0x40 | 0x4, {}, false, true, false, true},
    };
    for (const Case& c : cases) {
        // Cases with plain flags pass a count of 0, so their mask pointer, which may be null, is
        // not to be read.
        const KernelGroups groups = GroupsOf(c.Flags, c.Masks.data(), static_cast<uint32_t>(c.Masks.size()));
        EXPECT_EQ(groups.ContextSwitches, c.Switches) << c.Name;
        EXPECT_EQ(groups.Interrupts, c.Interrupts) << c.Name;
        EXPECT_EQ(groups.Dpcs, c.Dpcs) << c.Name;
        EXPECT_EQ(groups.Images, c.Images) << c.Name;
    }
}

TEST(KernelImages, TextAndModules)
{
    // The module's _etext stands before the kernel's own and has to be passed over; taking it
    // would stretch the kernel's text up to 0xffffffffc0001000. _text is no substitute for _stext
    // either, as it lies 0x1000 lower.
    std::istringstream kallsyms(
        "ffffffff81000000 T _text\n"
        "ffffffff81001000 T _stext\n"
        "ffffffffc0001000 t _etext\t[fake_module]\n"
        "ffffffff82400000 T _etext\n");
    KernelImage text;
    ASSERT_TRUE(ParseKernelText(kallsyms, text));
    EXPECT_EQ(text.Base, 0xffffffff81001000u);
    // From _stext to the kernel's _etext: 0x82400000 - 0x81001000 = 0x13ff000.
    EXPECT_EQ(text.Size, 0x13ff000u);
    EXPECT_EQ(text.Name, "vmlinux");
    // Kernels show zeros to readers who may not see addresses. An image from 0 to 0 would name
    // nothing, so this counts as a failure.
    std::istringstream hidden("0000000000000000 T _stext\n0000000000000000 T _etext\n");
    EXPECT_FALSE(ParseKernelText(hidden, text));

    // Three of the four lines are dropped: one has its address hidden, one would run past the top
    // of the address space, as 0xfffffffffffff000 + 0x2000 wraps round to 0x1000, and one lacks
    // most of its fields.
    const std::vector<KernelImage> modules = ParseModules(
        "virtio_net 61440 0 - Live 0xffffffffc0364000\n"
        "hidden_mod 4096 0 - Live 0x0000000000000000\n"
        "past_top 8192 0 - Live 0xfffffffffffff000\n"
        "short line\n");
    ASSERT_EQ(modules.size(), 1u);
    // The listing gives the bare module name; the image gets ".ko" added, like the file it was
    // loaded from.
    EXPECT_EQ(modules[0].Name, "virtio_net.ko");
    EXPECT_EQ(modules[0].Base, 0xffffffffc0364000u);
    EXPECT_EQ(modules[0].Size, 61440u);
}
