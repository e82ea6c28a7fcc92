// The kernel events that the compact buffer codes with a layout of their
// own: what each field is best guessed from. A thread switched out on a
// processor is the one its last switch there brought in, and the one
// brought in is often the one its last switch took out (a thread and the
// idle thread taking turns); interrupts, DPCs and wake-ups happen to the
// thread running there; a routine's start is shortly before its record.
// A new field of a kind needs only a row here; a new kind, a layout at the
// end of the table (kind numbers are part of the file form).
#include "platform/posix/etw/logfile/compact_buffer.h"

namespace ksv_etw {

namespace {

constexpr uint16_t HeaderThreadId = 8;
constexpr uint16_t HeaderProcessId = 12;
constexpr uint16_t HeaderTimeStamp = 16;
constexpr uint16_t Payload = EventHeaderSize;
constexpr uint8_t SwitchKind = 0;

// Not yet written by this facility's kernel source: the thread class's
// ready-thread (wake-up) event.
constexpr uint8_t ReadyThreadEventType = 50;
constexpr uint8_t ThreadDpcEventType = 66;

// Ordered by how often a field differs from its guess: a record whose
// changed fields are all among the first seven has a one-byte bitmap.
constexpr FixedField SwitchFields[] = {
    {Payload + 0, 4, FieldSource::Context, SwitchKind, Payload + 4},   // NewThreadId: the last one's old
    {Payload + 4, 4, FieldSource::Context, SwitchKind, Payload + 0},   // OldThreadId: the last one's new
    {Payload + 16, 4, FieldSource::Same, 0, 0},                        // NewThreadWaitTime
    {Payload + 8, 1, FieldSource::Context, SwitchKind, Payload + 9},   // NewThreadPriority
    {Payload + 9, 1, FieldSource::Context, SwitchKind, Payload + 8},   // OldThreadPriority
    {Payload + 14, 1, FieldSource::Same, 0, 0},                        // OldThreadState
    {Payload + 12, 1, FieldSource::Same, 0, 0},                        // OldThreadWaitReason
    {HeaderThreadId, 4, FieldSource::Current, 0, Payload + 0},         // the thread switched to
    {HeaderProcessId, 4, FieldSource::Same, 0, 0},
    {Payload + 10, 1, FieldSource::Same, 0, 0},  // PreviousCState
    {Payload + 11, 1, FieldSource::Same, 0, 0},  // SpareByte
    {Payload + 13, 1, FieldSource::Same, 0, 0},  // OldThreadWaitMode
    {Payload + 15, 1, FieldSource::Same, 0, 0},  // OldThreadWaitIdealProcessor
};

constexpr FixedField ReadyThreadFields[] = {
    {Payload + 0, 4, FieldSource::Same, 0, 0},                       // the thread woken
    {HeaderThreadId, 4, FieldSource::Kind, SwitchKind, Payload + 0},  // the waker: running there
    {HeaderProcessId, 4, FieldSource::Same, 0, 0},
};

// ISRs and DPCs share their first two fields.
constexpr FixedField RoutineFields[] = {
    {Payload + 0, 8, FieldSource::Current, 0, HeaderTimeStamp},  // InitialTime
    {Payload + 8, 8, FieldSource::Same, 0, 0},                   // Routine
    {HeaderThreadId, 4, FieldSource::Kind, SwitchKind, Payload + 0},
    {HeaderProcessId, 4, FieldSource::Same, 0, 0},
};

constexpr GUID ThreadGuid = AsGuid<GUID>(ThreadClass);
constexpr GUID PerfInfoGuid = AsGuid<GUID>(PerfInfoClass);

constexpr FixedKindLayout Layouts[] = {
    {ThreadGuid, ContextSwitchEventType, SwitchFields, sizeof SwitchFields / sizeof SwitchFields[0]},
    {ThreadGuid, ReadyThreadEventType, ReadyThreadFields, sizeof ReadyThreadFields / sizeof ReadyThreadFields[0]},
    {PerfInfoGuid, IsrEventType, RoutineFields, sizeof RoutineFields / sizeof RoutineFields[0]},
    {PerfInfoGuid, DpcEventType, RoutineFields, sizeof RoutineFields / sizeof RoutineFields[0]},
    {PerfInfoGuid, TimerDpcEventType, RoutineFields, sizeof RoutineFields / sizeof RoutineFields[0]},
    {PerfInfoGuid, ThreadDpcEventType, RoutineFields, sizeof RoutineFields / sizeof RoutineFields[0]},
};
static_assert(sizeof Layouts / sizeof Layouts[0] == FixedKindCount, "FixedKindCount");

}  // namespace

const FixedKindLayout* FixedKinds(uint32_t& count)
{
    count = FixedKindCount;
    return Layouts;
}

}  // namespace ksv_etw
