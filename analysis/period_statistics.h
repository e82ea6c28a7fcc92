// What the interrupts and DPCs of the current engine period took: the ticks
// of each kind, and per routine. The ISR, DPC and timer DPC handler adds to
// them; the period summary writes them out and starts the next period.
#pragma once

#include "analysis/routine_time_table.h"
#include "platform/platform.h"

struct PeriodStatistics {
    // Every total wraps modulo 2^32, as the summary's figures always have.
    ULONG IsrPeriodTicks = 0;
    ULONG DpcPeriodTicks = 0;
    ULONG TimerDpcPeriodTicks = 0;
    RoutineTimeTable IsrRoutineTimes = {};
    RoutineTimeTable DpcRoutineTimes = {};
    RoutineTimeTable TimerDpcRoutineTimes = {};

    // A new period: no ticks, no routines.
    void Reset()
    {
        IsrPeriodTicks = 0;
        DpcPeriodTicks = 0;
        TimerDpcPeriodTicks = 0;
        ClearRoutineTable(IsrRoutineTimes);
        ClearRoutineTable(DpcRoutineTimes);
        ClearRoutineTable(TimerDpcRoutineTimes);
    }
};
