#include "analysis/running_thread_table.h"

#include <cstring>

RunningThreadSlot RunningThreadTable[RunningThreadSlotCount];

void EmptyRunningThreadTable()
{
    std::memset(RunningThreadTable, 0xFF, sizeof(RunningThreadTable));
}

namespace {

// Empty from the start, so that a summary written before any report was
// opened lists no thread.
struct EmptyAtLoad {
    EmptyAtLoad() { EmptyRunningThreadTable(); }
} TableEmptiedAtLoad;

}  // namespace
