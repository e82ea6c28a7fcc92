// Interrupt and DPC accounting: period totals, per-routine tables and the
// per-event lines.
#include <gtest/gtest.h>

#include "event_builder.h"

namespace {

// Each routine's ticks equal its address, so an entry written to the wrong slot or summed twice
// would show in the checks below.
TEST(RoutineTimeTableTest, FullTableKeepsAddingToKnownRoutinesOnly)
{
    auto table = std::make_unique<RoutineTimeTable>();
    ClearRoutineTable(*table);
    for (ULONG routine = 1; routine <= RoutineTableCapacity; ++routine) {
        ASSERT_TRUE(AddRoutineTicks(*table, routine, routine));
    }
    EXPECT_EQ(table->EntryCount, 256u);

    // A full table refuses a new routine by returning false, and must neither replace an entry nor
    // add the ticks to some other routine.
    EXPECT_FALSE(AddRoutineTicks(*table, 0x9999, 7));
    EXPECT_EQ(table->EntryCount, 256u);
    for (ULONG entry = 0; entry < RoutineTableCapacity; ++entry) {
        ASSERT_EQ(table->Routines[entry], entry + 1);
        ASSERT_EQ(table->TickSums[entry], entry + 1);
    }

    // Routine 256 sits in the last slot, 255, with 256 ticks, so adding 4 gives 260: being full
    // does not stop a known routine from growing.
    EXPECT_TRUE(AddRoutineTicks(*table, 256, 4));
    EXPECT_EQ(table->TickSums[255], 260u);
}

// Unused slots of a cleared table also hold address 0, so only EntryCount can tell a used slot
// from a free one. The first call must make an entry for address 0 and the third must find it
// again: 5 + 6 = 11.
TEST(RoutineTimeTableTest, AddressZeroIsAnOrdinaryRoutine)
{
    auto table = std::make_unique<RoutineTimeTable>();
    ClearRoutineTable(*table);
    EXPECT_TRUE(AddRoutineTicks(*table, 0, 5));
    EXPECT_TRUE(AddRoutineTicks(*table, 0x40, 1));
    EXPECT_TRUE(AddRoutineTicks(*table, 0, 6));
    ASSERT_EQ(table->EntryCount, 2u);
    EXPECT_EQ(table->Routines[0], 0u);
    EXPECT_EQ(table->TickSums[0], 11u);
    EXPECT_EQ(table->Routines[1], 0x40u);
    EXPECT_EQ(table->TickSums[1], 1u);
}

class InterruptAccountingTest : public AnalysisFixture {
protected:
    // Hands the event straight to the interrupt handler, so these tests need no buffer edge and no
    // other handler takes part.
    void Handle(const TestEvent& event) { Manager->HandleInterruptEvent(event.get()); }
};

// Each type feeds its own total and table, and only those; a type without a
// kind of its own feeds none but still gets a line.
TEST_F(InterruptAccountingTest, TypeChoosesKindAndLabel)
{
    // Null members mark the types that feed no kind. The event ends at 1250 and began at 1000,
    // hence 250 us; with no buffer edge set, the line's time is the absolute 1250us.
    const struct {
        UCHAR type;
        ULONG PeriodStatistics::*total;
        RoutineTimeTable PeriodStatistics::*table;
        const char* line;
    } cases[] = {
        {67, &PeriodStatistics::IsrPeriodTicks, &PeriodStatistics::IsrRoutineTimes,
         "1250us: ISR: Duration=250 us, Routine=0x80001234\r\n"},
        {68, &PeriodStatistics::DpcPeriodTicks, &PeriodStatistics::DpcRoutineTimes,
         "1250us: DPC: Duration=250 us, Routine=0x80001234\r\n"},
        {69, &PeriodStatistics::TimerDpcPeriodTicks, &PeriodStatistics::TimerDpcRoutineTimes,
         "1250us: TIMERDPC: Duration=250 us, Routine=0x80001234\r\n"},
        {46, nullptr, nullptr, "1250us: PERFINFO(46): Duration=250 us, Routine=0x80001234\r\n"},
        {0, nullptr, nullptr, "1250us: PERFINFO(0): Duration=250 us, Routine=0x80001234\r\n"},
        {255, nullptr, nullptr, "1250us: PERFINFO(255): Duration=250 us, Routine=0x80001234\r\n"},
    };
    // The two arrays run in the same order, because one index picks the total and the table of a
    // kind in the loop below. Reordering one alone would check a total against another kind's
    // table.
    const ULONG PeriodStatistics::*totals[] = {&PeriodStatistics::IsrPeriodTicks, &PeriodStatistics::DpcPeriodTicks,
                                               &PeriodStatistics::TimerDpcPeriodTicks};
    const RoutineTimeTable PeriodStatistics::*tables[] = {&PeriodStatistics::IsrRoutineTimes,
                                                          &PeriodStatistics::DpcRoutineTimes,
                                                          &PeriodStatistics::TimerDpcRoutineTimes};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(c.type));
        StartOver();
        Configure([&](AnalysisSettings& s) { s.DetailOutputEnabled = true; });
        Handle(InterruptEvent(c.type, 1000, 1250, 0x80001234));

        EXPECT_EQ(ReportText(), c.line);
        EXPECT_EQ(Manager->GetCounts().InterruptEventCount, 1u);
        for (size_t kind = 0; kind < 3; ++kind) {
            // For a type without a kind the null pointer equals none of the three totals, so all
            // of them must stay 0 and their tables empty.
            const bool chosen = totals[kind] == c.total;
            const RoutineTimeTable& table = Manager->GetPeriod().*tables[kind];
            EXPECT_EQ(Manager->GetPeriod().*totals[kind], chosen ? 250u : 0u) << "kind " << kind;
            ASSERT_EQ(table.EntryCount, chosen ? 1u : 0u) << "kind " << kind;
            if (chosen) {
                EXPECT_EQ(table.Routines[0], 0x80001234u);
                EXPECT_EQ(table.TickSums[0], 250u);
            }
        }
    }
}

// The image covers 0x2000 bytes from 0x80001000, so 0x80001234 is inside and 0x80003001 just past
// the end. At 2000 ticks per microsecond the DPC's 24000 ticks are 12 us, and its end, 4000 ticks
// after the edge, shows as 2us.
TEST_F(InterruptAccountingTest, RoutineInARecordedImageIsNamedByItsDriver)
{
    Manager->HandleImageLoadEvent(ImageEvent(0, 4, 0x80001000, 0x2000, KSV_W("\\SystemRoot\\system32\\drivers\\x.sys")).get());
    Configure([&](AnalysisSettings& s) {
        s.Report.TicksPerMicrosecond = 2000;
        s.BufferEdgeTime = 1000000;
        s.DetailOutputEnabled = true;
    });
    Handle(InterruptEvent(68, 1004000 - 24000, 1004000, 0x80001234));
    Handle(InterruptEvent(67, 1006000 - 2000, 1006000, 0x80003001));
    EXPECT_EQ(ReportText(),
              "2us: DPC: Duration=12 us, Driver=x.sys, Routine=80001234\r\n"
              "3us: ISR: Duration=1 us, Routine=0x80003001\r\n");
}

TEST_F(InterruptAccountingTest, NothingIsWrittenWithoutDetailOutput)
{
    Handle(InterruptEvent(67, 100, 130, 0x1000));
    Handle(InterruptEvent(67, 200, 210, 0x1000));
    // Type 50 belongs to no kind: it raises the event count to 3 but leaves the ISR total at 30 +
    // 10 = 40.
    Handle(InterruptEvent(50, 300, 310, 0x1000));
    EXPECT_EQ(ReportText(), "");
    EXPECT_EQ(Manager->GetPeriod().IsrPeriodTicks, 40u);
    EXPECT_EQ(Manager->GetPeriod().IsrRoutineTimes.EntryCount, 1u);
    EXPECT_EQ(Manager->GetPeriod().IsrRoutineTimes.TickSums[0], 40u);
    EXPECT_EQ(Manager->GetCounts().InterruptEventCount, 3u);
}

// The total is raised even when the table refuses the routine, so the rows of a full table can add
// up to less than the period's total. Here the total is 256 + 50 + 9 = 315, while the 50 ticks
// appear in no entry.
TEST_F(InterruptAccountingTest, FullTableStillRaisesThePeriodTotal)
{
    for (ULONG routine = 0; routine < RoutineTableCapacity; ++routine) {
        Handle(InterruptEvent(67, 0, 1, 0x10000 + routine));
    }
    Handle(InterruptEvent(67, 0, 50, 0x20000));    // a 257th routine
    Handle(InterruptEvent(67, 0, 9, 0x10000 + 7));  // one already in the table
    EXPECT_EQ(Manager->GetPeriod().IsrPeriodTicks, 256u + 50u + 9u);
    EXPECT_EQ(Manager->GetPeriod().IsrRoutineTimes.EntryCount, 256u);
    // Slot 7 had one tick from the loop and gained 9.
    EXPECT_EQ(Manager->GetPeriod().IsrRoutineTimes.TickSums[7], 10u);
    for (ULONG entry = 0; entry < RoutineTableCapacity; ++entry) {
        ASSERT_NE(Manager->GetPeriod().IsrRoutineTimes.Routines[entry], 0x20000u);
    }
}

// The same address is used for both kinds, so a shared table would show 135 ticks in one entry in
// place of 105 and 30.
TEST_F(InterruptAccountingTest, DpcAndTimerDpcTablesAreIndependent)
{
    Handle(InterruptEvent(68, 0, 100, 0x4000));
    Handle(InterruptEvent(69, 0, 30, 0x4000));
    Handle(InterruptEvent(68, 0, 5, 0x4000));
    ASSERT_EQ(Manager->GetPeriod().DpcRoutineTimes.EntryCount, 1u);
    EXPECT_EQ(Manager->GetPeriod().DpcRoutineTimes.TickSums[0], 105u);
    ASSERT_EQ(Manager->GetPeriod().TimerDpcRoutineTimes.EntryCount, 1u);
    EXPECT_EQ(Manager->GetPeriod().TimerDpcRoutineTimes.TickSums[0], 30u);
    EXPECT_EQ(Manager->GetPeriod().DpcPeriodTicks, 105u);
    EXPECT_EQ(Manager->GetPeriod().TimerDpcPeriodTicks, 30u);
}

// The duration shows the whole 64-bit difference (wrapping, never negative);
// total and table take its low 32 bits.
TEST_F(InterruptAccountingTest, LongAndBackwardDifferences)
{
    // 0x100000005 is 4294967301, whose low half is 5; 0x200000000 has a low half of 0, yet its
    // routine still gets an entry. An end 10 ticks before the start wraps to 2^64 - 10, and the
    // low half of that is 0xFFFFFFF6.
    const struct {
        ULONG64 initialTime;
        ULONG64 endTime;
        const char* duration;
        ULONG ticks;
    } cases[] = {
        {0, 0x100000005ull, "4294967301", 5},
        {0x10, 0x10 + 0x200000000ull, "8589934592", 0},
        // 2^64 - 10 ticks: the nearest double is 2^64.
        {1010, 1000, "18446744073709551616", 0xFFFFFFF6u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        StartOver();
        Configure([&](AnalysisSettings& s) {
            s.DetailOutputEnabled = true;
            // Setting the edge to the event's own end makes the time prefix 0us in each case,
            // which leaves just the duration to vary.
            s.BufferEdgeTime = c.endTime;
        });
        Handle(InterruptEvent(67, c.initialTime, c.endTime, 0xABC));
        EXPECT_EQ(ReportText(), std::string("0us: ISR: Duration=") + c.duration + " us, Routine=0x00000abc\r\n");
        EXPECT_EQ(Manager->GetPeriod().IsrPeriodTicks, c.ticks);
        EXPECT_EQ(Manager->GetPeriod().IsrRoutineTimes.TickSums[0], c.ticks);
    }
}

TEST_F(InterruptAccountingTest, ShortPayloadIsOnlyCounted)
{
    Configure([&](AnalysisSettings& s) { s.DetailOutputEnabled = true; });
    // Each length cuts the record short, and it must then be dropped whole. Were the start time of
    // 10 used anyway, the event at 50 would add 40 ticks to the ISR total.
    for (size_t length : {0, 8, 11}) {
        IsrPayload fields{};
        fields.InitialTime = 10;
        fields.Routine = 0x1000;
        Payload payload = Payload().Fields(fields);
        payload.Data.resize(length);
        Handle(TestEvent(PerfInfoGuid, 67, 50, payload, 2));
    }
    // The copy outlives the temporary event it is taken from, so its data pointer must be replaced
    // before use, as the next lines do.
    EVENT_TRACE noPayload = *InterruptEvent(67, 10, 50, 0x1000).get();
    noPayload.MofData = nullptr;
    noPayload.MofLength = 0;
    Manager->HandleInterruptEvent(&noPayload);

    EXPECT_EQ(ReportText(), "");
    // The three shortened events and the one without data are all counted, although none adds
    // time.
    EXPECT_EQ(Manager->GetCounts().InterruptEventCount, 4u);
    EXPECT_EQ(Manager->GetPeriod().IsrPeriodTicks, 0u);
    EXPECT_EQ(Manager->GetPeriod().IsrRoutineTimes.EntryCount, 0u);
}

// Without an edge the handler already fills the totals and tables, so there is something of each
// kind for the first edge to clear.
TEST_F(InterruptAccountingTest, ResetClearsEveryTotalAndTable)
{
    Handle(InterruptEvent(67, 0, 10, 0x1000));
    Handle(InterruptEvent(68, 0, 20, 0x2000));
    Handle(InterruptEvent(69, 0, 30, 0x3000));
    // The report's first buffer edge starts the first period.
    Manager->HandleDiagnosticEvent(MarkerEvent(100, 1).get());
    EXPECT_EQ(Manager->GetPeriod().IsrPeriodTicks, 0u);
    EXPECT_EQ(Manager->GetPeriod().DpcPeriodTicks, 0u);
    EXPECT_EQ(Manager->GetPeriod().TimerDpcPeriodTicks, 0u);
    for (const RoutineTimeTable* table :
         {&Manager->GetPeriod().IsrRoutineTimes, &Manager->GetPeriod().DpcRoutineTimes,
          &Manager->GetPeriod().TimerDpcRoutineTimes}) {
        EXPECT_EQ(table->EntryCount, 0u);
        // The slots themselves must be zeroed as well as the count, so nothing of the last period
        // is left behind in an unused entry.
        EXPECT_EQ(table->Routines[0], 0u);
        EXPECT_EQ(table->TickSums[0], 0u);
    }
}

}  // namespace
