/*
 * Filling with 0xFF bytes makes each ThreadId equal EmptyThreadSlot.
 */
#include "analysis/running_thread_table.h"

#include <cstring>

void RunningThreadTable::Empty()
{
    std::memset(Slots, 0xFF, sizeof(Slots));
}
