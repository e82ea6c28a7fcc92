#include "analysis/running_thread_table.h"

#include <cstring>

// Empty from the start, so that a summary written before any report was
// opened lists no thread.
RunningThreadSlot RunningThreadTable[RunningThreadSlotCount] = {
    {EmptyThreadSlot, ~0ull}, {EmptyThreadSlot, ~0ull}, {EmptyThreadSlot, ~0ull}, {EmptyThreadSlot, ~0ull},
    {EmptyThreadSlot, ~0ull}, {EmptyThreadSlot, ~0ull}, {EmptyThreadSlot, ~0ull}, {EmptyThreadSlot, ~0ull},
};

void EmptyRunningThreadTable()
{
    std::memset(RunningThreadTable, 0xFF, sizeof(RunningThreadTable));
}
