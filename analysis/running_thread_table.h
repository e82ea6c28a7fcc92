// The threads that context switches put on the processors, and since when.
#pragma once

#include "platform/platform.h"

constexpr ULONG RunningThreadSlotCount = 8;
constexpr ULONG EmptyThreadSlot = 0xFFFFFFFFu;

struct RunningThreadSlot {
    ULONG ThreadId;         // EmptyThreadSlot when the slot is free
    ULONG64 SwitchInTime;   // raw ticks of the switch that put it there
};

// Process-wide analysis state beside the trace log manager.
extern RunningThreadSlot RunningThreadTable[RunningThreadSlotCount];

// Marks every slot empty (all-ones bytes).
void EmptyRunningThreadTable();
