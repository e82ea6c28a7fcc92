// Per-routine tick sums of one kind of routine (ISR, DPC or timer DPC) over
// one engine period. Fixed capacity: it never allocates.
#pragma once

#include "platform/platform.h"

constexpr ULONG RoutineTableCapacity = 256;

struct RoutineTimeTable {
    ULONG Routines[RoutineTableCapacity];
    ULONG TickSums[RoutineTableCapacity];  // wrap modulo 2^32
    ULONG EntryCount;
};

// Adds `ticks` to the entry of `routine`, making one when there is room.
// False when the table is full and holds no entry for the routine.
bool AddRoutineTicks(RoutineTimeTable& table, ULONG routine, ULONG ticks);

// Empties the table: no entries, every value 0.
void ClearRoutineTable(RoutineTimeTable& table);
