// The thread that context switches last put on each processor, and since when.
#pragma once

#include "platform/platform.h"

// One slot per processor, indexed by the processor number that every event
// carries (BufferContext.ProcessorNumber, one byte): exact run times on any
// machine the trace can describe.
constexpr ULONG RunningThreadSlotCount = 256;
constexpr ULONG EmptyThreadSlot = 0xFFFFFFFFu;

struct RunningThreadSlot {
    ULONG ThreadId;         // EmptyThreadSlot while the processor has had no switch
    ULONG64 SwitchInTime;   // raw ticks of the switch that put it there
};

// Process-wide analysis state beside the trace log manager.
extern RunningThreadSlot RunningThreadTable[RunningThreadSlotCount];

// Marks every slot empty (all-ones bytes).
void EmptyRunningThreadTable();
