// The events that the analysis reads, as their writers and readers must agree
// on them: the class identifiers, the event types and the payload layouts of
// the kernel's events and of the host's diagnostic marker. Includes nothing of
// the system, so that every layer, the platform's kernel sources too, can use
// it; both builds compile the layout checks below.
//
// Readers copy fields out of a payload by their offsets here, and only those
// that the payload reaches: the facility gives no alignment guarantee, and a
// short payload is read as far as it goes.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>

// A class identifier in the GUID's layout, free of the platform's type;
// AsGuid turns it into that type where one is needed.
struct EventClassId {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(EventClassId) == 16, "EventClassId has the GUID's 16 bytes");

template <typename Guid>
constexpr Guid AsGuid(const EventClassId& id)
{
    return Guid{id.Data1,
                id.Data2,
                id.Data3,
                {id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6],
                 id.Data4[7]}};
}

// {68fdd900-4a3e-11d1-84f4-0000f80464e3}: each trace file's header event.
constexpr EventClassId EventTraceClass = {0x68fdd900, 0x4a3e, 0x11d1, {0x84, 0xf4, 0x00, 0x00, 0xf8, 0x04, 0x64, 0xe3}};
// {3d6fa8d1-fe05-11d0-9dda-00c04fd7ba7c}
constexpr EventClassId ThreadClass = {0x3d6fa8d1, 0xfe05, 0x11d0, {0x9d, 0xda, 0x00, 0xc0, 0x4f, 0xd7, 0xba, 0x7c}};
// {ce1dbfb4-137e-4da6-87b0-3f59aa102cbc}
constexpr EventClassId PerfInfoClass = {0xce1dbfb4, 0x137e, 0x4da6, {0x87, 0xb0, 0x3f, 0x59, 0xaa, 0x10, 0x2c, 0xbc}};
// {2cb15d1d-5fc1-11d2-abe1-00a0c911f518}
constexpr EventClassId ImageLoadClass = {0x2cb15d1d, 0x5fc1, 0x11d2, {0xab, 0xe1, 0x00, 0xa0, 0xc9, 0x11, 0xf5, 0x18}};
// {8e1d71f8-00b8-4b14-9ef3-78c1f0143614}: the host's markers.
constexpr EventClassId DiagnosticEventClass = {0x8e1d71f8, 0x00b8, 0x4b14,
                                               {0x9e, 0xf3, 0x78, 0xc1, 0xf0, 0x14, 0x36, 0x14}};

// Event types (Class.Type).
constexpr uint8_t LogFileHeaderEventType = 0;  // of EventTraceClass: a file's TRACE_LOGFILE_HEADER
constexpr uint8_t ContextSwitchEventType = 36;
constexpr uint8_t ReadyThreadEventType = 50;  // of ThreadClass: a thread made ready (a wake-up)
constexpr uint8_t ThreadNameEventType = 72;   // of ThreadClass: a thread's name
constexpr uint8_t IsrEventType = 67;       // 'C'
constexpr uint8_t DpcEventType = 68;       // 'D'
constexpr uint8_t TimerDpcEventType = 69;  // 'E'
constexpr uint8_t ImageLoadEventType = 10;
constexpr uint8_t ImageListedEventType = 3;  // an image already loaded, listed
constexpr uint8_t DiagnosticEventType = 8;

// Context switch, version 2. The report reads the two thread ids; the
// schedule beside it the processor (the event's BufferContext), both
// priorities and the old thread's state, wait reason and wait mode.
// Priorities are unsigned bytes: Windows's 0-31, or on Linux the kernel's
// prio (0-99 real-time, 100-139 normal).
struct ContextSwitchPayload {
    uint32_t NewThreadId;
    uint32_t OldThreadId;
    uint8_t NewThreadPriority;
    uint8_t OldThreadPriority;
    uint8_t PreviousCState;
    int8_t SpareByte;
    int8_t OldThreadWaitReason;
    int8_t OldThreadWaitMode;
    int8_t OldThreadState;
    int8_t OldThreadWaitIdealProcessor;
    uint32_t NewThreadWaitTime;
    uint32_t Reserved;
};
static_assert(sizeof(ContextSwitchPayload) == 24, "ContextSwitchPayload");
static_assert(offsetof(ContextSwitchPayload, NewThreadId) == 0, "NewThreadId");
static_assert(offsetof(ContextSwitchPayload, OldThreadId) == 4, "OldThreadId");
static_assert(offsetof(ContextSwitchPayload, NewThreadPriority) == 8, "NewThreadPriority");
static_assert(offsetof(ContextSwitchPayload, OldThreadPriority) == 9, "OldThreadPriority");
static_assert(offsetof(ContextSwitchPayload, OldThreadWaitReason) == 12, "OldThreadWaitReason");
static_assert(offsetof(ContextSwitchPayload, OldThreadWaitMode) == 13, "OldThreadWaitMode");
static_assert(offsetof(ContextSwitchPayload, OldThreadState) == 14, "OldThreadState");
static_assert(offsetof(ContextSwitchPayload, NewThreadWaitTime) == 16, "NewThreadWaitTime");

// The old thread's state (the kernel's thread states), wait mode and wait
// reason, as Windows records them. The Linux source writes these values
// too: runnable or preempted is Ready with WrPreempted; an interruptible
// sleep Waiting in user mode for a UserRequest; an uninterruptible one
// Waiting in kernel mode for a PageIn (after a fault on a file mapping),
// for Executive (after block I/O of its own) or for WrKernel (anything
// else); an ended thread Terminated.
constexpr int8_t ThreadStateInitialized = 0;
constexpr int8_t ThreadStateReady = 1;
constexpr int8_t ThreadStateRunning = 2;
constexpr int8_t ThreadStateStandby = 3;
constexpr int8_t ThreadStateTerminated = 4;
constexpr int8_t ThreadStateWaiting = 5;
constexpr int8_t ThreadStateTransition = 6;
constexpr int8_t ThreadStateDeferredReady = 7;
constexpr int8_t WaitModeKernel = 0;
constexpr int8_t WaitModeUser = 1;
constexpr int8_t WaitReasonExecutive = 0;
constexpr int8_t WaitReasonPageIn = 2;
constexpr int8_t WaitReasonDelayExecution = 4;
constexpr int8_t WaitReasonSuspended = 5;
constexpr int8_t WaitReasonUserRequest = 6;
constexpr int8_t WaitReasonWrPageIn = 9;
constexpr int8_t WaitReasonWrDelayExecution = 11;
constexpr int8_t WaitReasonWrUserRequest = 13;
constexpr int8_t WaitReasonWrEventPair = 14;
constexpr int8_t WaitReasonWrQueue = 15;
constexpr int8_t WaitReasonWrLpcReceive = 16;
constexpr int8_t WaitReasonWrLpcReply = 17;
constexpr int8_t WaitReasonWrKeyedEvent = 21;
constexpr int8_t WaitReasonWrKernel = 26;
constexpr int8_t WaitReasonWrPreempted = 32;
constexpr int8_t WaitReasonWrAlertByThreadId = 37;

// Ready thread (a wake-up), version 2: the header's thread is the one that
// ran where the wake-up was made (the waker, or the thread an interrupt
// interrupted), its processor the event's BufferContext. Windows's record
// ends after Reserved; the Linux source appends the processor the woken
// thread is looked at first for, its last one. Read TargetProcessor only
// where the payload reaches it.
struct ReadyThreadPayload {
    uint32_t TThreadId;  // the woken thread
    int8_t AdjustReason;
    int8_t AdjustIncrement;
    int8_t Flag;
    int8_t Reserved;
    uint32_t TargetProcessor;
};
constexpr std::size_t WindowsReadyThreadPayloadSize = 8;
static_assert(sizeof(ReadyThreadPayload) == 12, "ReadyThreadPayload");
static_assert(offsetof(ReadyThreadPayload, TThreadId) == 0, "ReadyThreadPayload.TThreadId");
static_assert(offsetof(ReadyThreadPayload, Reserved) == 7, "ReadyThreadPayload.Reserved");
static_assert(offsetof(ReadyThreadPayload, TargetProcessor) == WindowsReadyThreadPayloadSize,
              "ReadyThreadPayload.TargetProcessor follows Windows's fields");

// Thread name, version 2: Windows's fields, then the thread's name as
// zero-terminated UTF-16. The Linux source appends, after that
// terminator, a ThreadNameTail and the process's name, zero-terminated
// UTF-16 too; a reader takes the tail only where the payload holds it.
struct ThreadNamePayload {
    uint32_t ProcessId;  // ThreadNameUnknown when not known
    uint32_t TThreadId;
};
struct ThreadNameTail {
    int32_t Policy;    // the Linux scheduling policy (SCHED_OTHER 0 ... SCHED_DEADLINE 6), or -1
    int32_t Priority;  // the real-time priority (1-99), or the nice value; ThreadPriorityUnknown
};
constexpr uint32_t ThreadNameUnknown = 0xFFFFFFFFu;
constexpr int32_t ThreadPriorityUnknown = INT32_MIN;
static_assert(sizeof(ThreadNamePayload) == 8, "ThreadNamePayload");
static_assert(offsetof(ThreadNamePayload, TThreadId) == 4, "ThreadNamePayload.TThreadId");
static_assert(sizeof(ThreadNameTail) == 8, "ThreadNameTail");
static_assert(offsetof(ThreadNameTail, Priority) == 4, "ThreadNameTail.Priority");

// DPC and timer DPC, version 2. The analysis reads InitialTime and the low
// 32 bits of Routine (little-endian: its first 4 bytes).
struct DpcPayload {
    uint64_t InitialTime;  // when the routine began, on the header's clock
    uint64_t Routine;
};
static_assert(sizeof(DpcPayload) == 16, "DpcPayload");
static_assert(offsetof(DpcPayload, InitialTime) == 0, "DpcPayload.InitialTime");
static_assert(offsetof(DpcPayload, Routine) == 8, "DpcPayload.Routine");
using TimerDpcPayload = DpcPayload;

// ISR, version 2: a DPC's fields, then the routine's result and the vector,
// packed (Vector is at an odd offset).
#pragma pack(push, 1)
struct IsrPayload {
    uint64_t InitialTime;
    uint64_t Routine;
    uint8_t ReturnValue;
    uint16_t Vector;
    uint8_t Reserved;
};
#pragma pack(pop)
static_assert(sizeof(IsrPayload) == 20, "IsrPayload");
static_assert(offsetof(IsrPayload, InitialTime) == offsetof(DpcPayload, InitialTime), "IsrPayload.InitialTime");
static_assert(offsetof(IsrPayload, Routine) == offsetof(DpcPayload, Routine), "IsrPayload.Routine");
static_assert(offsetof(IsrPayload, ReturnValue) == 16, "IsrPayload.ReturnValue");
static_assert(offsetof(IsrPayload, Vector) == 17, "IsrPayload.Vector");
static_assert(offsetof(IsrPayload, Reserved) == 19, "IsrPayload.Reserved");

// Image events: the fields before the zero-terminated UTF-16 path, which
// starts at the struct's end. ImageBase is first in every version; the
// analysis keeps the low 32 bits of ImageBase and ImageSize.
struct ImagePayloadV0 {
    uint32_t ImageBase;
    uint32_t ImageSize;
};
struct ImagePayloadV1 {
    uint32_t ImageBase;
    uint32_t ImageSize;
    uint32_t ProcessId;
};
// Versions 2 and 3 alike, with pointer-sized ImageBase, ImageSize and
// DefaultBase: 64-bit, or 32-bit in a trace whose pointer size is 4.
// Version 3 splits Reserved0 into SignatureLevel, SignatureType and 2
// reserved bytes.
template <typename Pointer>
struct ImagePayloadV2 {
    Pointer ImageBase;
    Pointer ImageSize;
    uint32_t ProcessId;
    uint32_t ImageCheckSum;
    uint32_t TimeDateStamp;
    uint32_t Reserved0;
    Pointer DefaultBase;
    uint32_t Reserved1;
    uint32_t Reserved2;
    uint32_t Reserved3;
    uint32_t Reserved4;
};
using ImagePayloadV2_64 = ImagePayloadV2<uint64_t>;
using ImagePayloadV2_32 = ImagePayloadV2<uint32_t>;
using ImagePayloadV3_64 = ImagePayloadV2_64;
using ImagePayloadV3_32 = ImagePayloadV2_32;
static_assert(sizeof(ImagePayloadV0) == 8, "ImagePayloadV0");
static_assert(offsetof(ImagePayloadV0, ImageBase) == 0 && offsetof(ImagePayloadV0, ImageSize) == 4, "ImagePayloadV0");
static_assert(sizeof(ImagePayloadV1) == 12, "ImagePayloadV1");
static_assert(offsetof(ImagePayloadV1, ImageBase) == 0 && offsetof(ImagePayloadV1, ImageSize) == 4 &&
                  offsetof(ImagePayloadV1, ProcessId) == 8,
              "ImagePayloadV1");
static_assert(sizeof(ImagePayloadV2_64) == 56, "ImagePayloadV2_64");
static_assert(offsetof(ImagePayloadV2_64, ImageBase) == 0, "ImagePayloadV2_64.ImageBase");
static_assert(offsetof(ImagePayloadV2_64, ImageSize) == 8, "ImagePayloadV2_64.ImageSize");
static_assert(offsetof(ImagePayloadV2_64, ProcessId) == 16, "ImagePayloadV2_64.ProcessId");
static_assert(offsetof(ImagePayloadV2_64, Reserved0) == 28, "ImagePayloadV2_64.Reserved0");
static_assert(offsetof(ImagePayloadV2_64, DefaultBase) == 32, "ImagePayloadV2_64.DefaultBase");
static_assert(offsetof(ImagePayloadV2_64, Reserved4) == 52, "ImagePayloadV2_64.Reserved4");
static_assert(sizeof(ImagePayloadV2_32) == 44, "ImagePayloadV2_32");
static_assert(offsetof(ImagePayloadV2_32, ImageSize) == 4, "ImagePayloadV2_32.ImageSize");
static_assert(offsetof(ImagePayloadV2_32, ProcessId) == 8, "ImagePayloadV2_32.ProcessId");
static_assert(offsetof(ImagePayloadV2_32, DefaultBase) == 24, "ImagePayloadV2_32.DefaultBase");
static_assert(offsetof(ImagePayloadV2_32, Reserved4) == 40, "ImagePayloadV2_32.Reserved4");

// The host's marker: a 48-byte event header, then this payload.
struct DiagnosticEventPayload {
    uint32_t EventCode;
    uint32_t Reserved;
};
constexpr std::size_t TraceEventHeaderSize = 48;
constexpr std::size_t DiagnosticEventRecordSize = TraceEventHeaderSize + sizeof(DiagnosticEventPayload);
static_assert(offsetof(DiagnosticEventPayload, EventCode) == 0, "DiagnosticEventPayload.EventCode");
static_assert(DiagnosticEventRecordSize == 56, "the diagnostic record is 56 bytes");
