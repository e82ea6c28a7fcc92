// Names that the host gives its threads, for labelling them in reports.
// A fixed table without a lock: ids are published after their names.
#pragma once

#include <atomic>

#include "platform/platform.h"

constexpr ULONG ThreadNameCapacity = 256;
constexpr size_t ThreadNameBytes = 64;  // 63 characters and a terminator

struct ThreadNameTable {
    std::atomic<LONG> ThreadNameCount;  // claimed entries, 0 to 256
    std::atomic<DWORD> ThreadIds[ThreadNameCapacity];
    char ThreadNames[ThreadNameCapacity][ThreadNameBytes];
};

extern ThreadNameTable ThreadNames;

// Every id 0, every name empty, no entry claimed.
void EmptyThreadNameTable();
// Names the calling thread; null is ignored.
void RegisterThreadName(const char* name);
// "SYSTEM" for id 0, the registered name, or null.
const char* LookupThreadName(ULONG threadId);
// Entries claimed so far (0 to 256).
ULONG ThreadNameCount();
