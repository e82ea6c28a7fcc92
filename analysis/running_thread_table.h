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

struct RunningThreadTable {
    // Empty from the start, so that a summary written before any report was
    // opened lists no thread.
    RunningThreadTable() { Empty(); }

    // Marks every slot empty (all-ones bytes).
    void Empty();

    RunningThreadSlot& operator[](ULONG processor) { return Slots[processor]; }
    const RunningThreadSlot& operator[](ULONG processor) const { return Slots[processor]; }
    const RunningThreadSlot* begin() const { return Slots; }
    const RunningThreadSlot* end() const { return Slots + RunningThreadSlotCount; }

    RunningThreadSlot Slots[RunningThreadSlotCount];
};
