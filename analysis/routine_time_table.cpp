/*
 * Sums ticks per routine in a fixed table searched linearly, with entries kept in first-seen
 * order.
 */
#include "analysis/routine_time_table.h"

#include <cstring>

bool AddRoutineTicks(RoutineTimeTable& table, ULONG routine, ULONG ticks)
{
    ULONG entry = 0;
    while (entry < table.EntryCount && table.Routines[entry] != routine) {
        ++entry;
    }
    if (entry == table.EntryCount) {
        if (table.EntryCount == RoutineTableCapacity) {
            return false;
        }
        // The sum is not set here: a new entry counts on the zero left by clearing.
        table.Routines[entry] = routine;
        ++table.EntryCount;
    }
    table.TickSums[entry] += ticks;  // wraps modulo 2^32, as the period totals do
    return true;
}

void ClearRoutineTable(RoutineTimeTable& table)
{
    std::memset(&table, 0, sizeof(table));
}
