#include "platform/posix/etw/kernel/kernel_event_mapper.h"

#include <cstring>

namespace ksv_etw {

namespace {

template <typename T>
bool ReadAt(const RingRecord& record, int offset, T& value)
{
    if (offset < 0 || static_cast<uint64_t>(offset) + sizeof(T) > record.Length) {
        return false;
    }
    std::memcpy(&value, record.Data + offset, sizeof(T));
    return true;
}

struct EventName {
    const char* System;
    const char* Name;
};

}  // namespace

bool KernelEventMapper::Learn(const char* system, const char* name, const TraceEventFormat& format)
{
    RouteEntry entry;
    entry.Pid = static_cast<int16_t>(format.OffsetOf("common_pid", 4));
    const std::string event = name;
    auto offset = [&](const char* field, uint32_t size) { return static_cast<int16_t>(format.OffsetOf(field, size)); };
    if (event == "sched_switch") {
        entry.Kind = Route::Switch;
        entry.First = offset("prev_pid", 4);
        entry.Second = offset("next_pid", 4);
        // The rest as far as this kernel has it: the state is a long.
        Switch.PrevComm = offset("prev_comm", 16);
        Switch.NextComm = offset("next_comm", 16);
        Switch.PrevPriority = offset("prev_prio", 4);
        Switch.NextPriority = offset("next_prio", 4);
        Switch.StateSize = format.OffsetOf("prev_state", 8) >= 0 ? 8 : 4;
        Switch.PrevState = offset("prev_state", Switch.StateSize);
    } else if (event == "sched_waking") {
        entry.Kind = Route::Waking;
        entry.First = offset("pid", 4);
        entry.Second = offset("target_cpu", 4);
        Waking.Comm = offset("comm", 16);
    } else if (event == "block_bio_queue" || event == "mm_filemap_fault") {
        // Their thread is all they tell.
        entry.Kind = event == "block_bio_queue" ? Route::BlockIo : Route::FileFault;
        entry.First = 0;
        entry.Second = 0;
    } else if (event == "irq_handler_entry") {
        entry.Kind = Route::IrqEntry;
        entry.First = offset("irq", 4);
        entry.Second = offset("name", 4);  // __data_loc: offset and length in one word
    } else if (event == "irq_handler_exit") {
        entry.Kind = Route::IrqExit;
        entry.First = offset("irq", 4);
        entry.Second = 0;
    } else if (event == "softirq_entry" || event == "softirq_exit") {
        entry.Kind = event == "softirq_entry" ? Route::SoftirqEntry : Route::SoftirqExit;
        entry.First = offset("vec", 4);
        entry.Second = 0;
    } else if (event == "hrtimer_expire_entry") {
        entry.Kind = Route::HrtimerEntry;
        entry.First = offset("hrtimer", 8);
        entry.Second = offset("function", 8);
    } else if (event == "hrtimer_expire_exit") {
        entry.Kind = Route::HrtimerExit;
        entry.First = offset("hrtimer", 8);
        entry.Second = 0;
    } else if (std::strcmp(system, "irq_vectors") == 0) {
        for (uint32_t i = 0; i < VectorCount; ++i) {
            const std::string stem = VectorNames[i];
            if (event == stem + "_entry" || event == stem + "_exit") {
                entry.Kind = event == stem + "_entry" ? Route::VectorEntry : Route::VectorExit;
                entry.Index = static_cast<uint8_t>(i);
                entry.First = 0;
                entry.Second = 0;
            }
        }
    }
    if (entry.Kind == Route::None || entry.First < 0 || entry.Second < 0 || entry.Pid < 0) {
        return false;
    }
    if (Routes.size() <= format.Id) {
        Routes.resize(static_cast<size_t>(format.Id) + 1);
    }
    Routes[format.Id] = entry;
    return true;
}

std::vector<std::string> KernelEventMapper::Configure(const std::string& eventsDirectory)
{
    static const EventName SwitchEvents[] = {{"sched", "sched_switch"}};
    static const EventName IrqEvents[] = {{"irq", "irq_handler_entry"}, {"irq", "irq_handler_exit"}};
    static const EventName DpcEvents[] = {{"irq", "softirq_entry"},
                                          {"irq", "softirq_exit"},
                                          {"timer", "hrtimer_expire_entry"},
                                          {"timer", "hrtimer_expire_exit"}};
    std::vector<std::string> enabled;
    auto learnAll = [&](const EventName* events, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            TraceEventFormat format;
            if (!ReadEventFormat(eventsDirectory, events[i].System, events[i].Name, format) ||
                !Learn(events[i].System, events[i].Name, format)) {
                return false;
            }
            enabled.push_back(std::string(events[i].System) + "/" + events[i].Name);
        }
        return true;
    };
    if (Groups.ContextSwitches) {
        if (!learnAll(SwitchEvents, 1)) {
            return {};
        }
        // What a wait is made of, where this kernel has it: wake-ups, and
        // the file faults and block I/O that tell a page-in from another
        // uninterruptible wait. Rare beside the switches: a fault reaches
        // the file only when the page is not mapped already.
        static const EventName WaitEvents[] = {
            {"sched", "sched_waking"}, {"block", "block_bio_queue"}, {"filemap", "mm_filemap_fault"}};
        for (const EventName& wait : WaitEvents) {
            if (!Waits) {
                break;
            }
            TraceEventFormat format;
            if (ReadEventFormat(eventsDirectory, wait.System, wait.Name, format) &&
                Learn(wait.System, wait.Name, format)) {
                enabled.push_back(std::string(wait.System) + "/" + wait.Name);
            }
        }
    }
    if (Groups.Interrupts) {
        if (!learnAll(IrqEvents, 2)) {
            return {};
        }
        // The x86 vectors come in entry/exit pairs, and only where the
        // architecture has them: both or neither.
        for (uint32_t i = 0; i < VectorCount; ++i) {
            const std::string entry = std::string(VectorNames[i]) + "_entry";
            const std::string exit = std::string(VectorNames[i]) + "_exit";
            TraceEventFormat entryFormat;
            TraceEventFormat exitFormat;
            if (ReadEventFormat(eventsDirectory, "irq_vectors", entry.c_str(), entryFormat) &&
                ReadEventFormat(eventsDirectory, "irq_vectors", exit.c_str(), exitFormat) &&
                Learn("irq_vectors", entry.c_str(), entryFormat) && Learn("irq_vectors", exit.c_str(), exitFormat)) {
                enabled.push_back("irq_vectors/" + entry);
                enabled.push_back("irq_vectors/" + exit);
            }
        }
    }
    if (Groups.Dpcs && !learnAll(DpcEvents, 4)) {
        return {};
    }
    return enabled;
}

void KernelEventMapper::Push(uint32_t cpu, const Open& open)
{
    if (Cpus.size() <= cpu) {
        Cpus.resize(static_cast<size_t>(cpu) + 1);
    }
    CpuState& state = Cpus[cpu];
    if (state.Depth == MaxNesting) {
        // Deeper than any real nesting: exits were lost; start over.
        state.Depth = 0;
    }
    state.Stack[state.Depth++] = open;
}

bool KernelEventMapper::Pop(uint32_t cpu, OpenKind kind, uint64_t key, Open& found)
{
    if (Cpus.size() <= cpu) {
        ++Unmatched;
        return false;
    }
    CpuState& state = Cpus[cpu];
    for (uint32_t i = state.Depth; i > 0; --i) {
        const Open& open = state.Stack[i - 1];
        if (open.Kind == kind && open.Key == key) {
            found = open;
            state.Depth = i - 1;  // what was opened inside it never closed
            return true;
        }
    }
    // Its entry came before the capture, or was lost.
    ++Unmatched;
    return false;
}

uint8_t* KernelEventMapper::ThreadState(uint32_t threadId)
{
    if (threadId >= MaxThreadId) {
        return nullptr;
    }
    if (Threads.size() <= threadId) {
        // In steps, so that rising ids grow it a few times only.
        Threads.resize((static_cast<size_t>(threadId) | 0xFFF) + 1, 0);
        NameHashes.resize(Threads.size(), 0);
    }
    return &Threads[threadId];
}

namespace {

// The kernel's 16-byte name in one word, to tell a rename.
uint32_t NameHash(const uint8_t* comm)
{
    uint64_t low = 0;
    uint64_t high = 0;
    std::memcpy(&low, comm, sizeof low);
    std::memcpy(&high, comm + sizeof low, sizeof high);
    const uint64_t mixed = low * 0x9E3779B97F4A7C15ull ^ high * 0xC2B2AE3D27D4EB4Full;
    return static_cast<uint32_t>(mixed >> 32) | 1;  // never 0, the hash of no name
}

}  // namespace

// The old thread's state from sched_switch's prev_state: one bit of the
// kernel's reported states (S 0x1, D 0x2, T 0x4, t 0x8, X 0x10, Z 0x20,
// P 0x40, I 0x80), none for a runnable thread, or one above them all for a
// preempted one.
void KernelEventMapper::SetOldState(int64_t state, uint8_t& flags, KernelRecord& record)
{
    record.OldThreadWaitMode = WaitModeKernel;
    const uint64_t bits = static_cast<uint64_t>(state);
    if (bits == 0 || bits > 0xFF) {
        record.OldThreadState = ThreadStateReady;
        record.OldThreadWaitReason = WaitReasonWrPreempted;
        return;
    }
    record.OldThreadState = ThreadStateWaiting;
    if ((bits & 0x2) != 0) {
        // A fault's wait is its own: the next one is not, unless it faults
        // again. Block I/O of its own stands for every wait of the call
        // that queued it (a fsync waits many times).
        if ((flags & DiskCausePageIn) != 0) {
            record.OldThreadWaitReason = WaitReasonPageIn;
            flags = static_cast<uint8_t>(flags & ~DiskCausePageIn);
        } else {
            record.OldThreadWaitReason = (flags & DiskCauseIo) != 0 ? WaitReasonExecutive : WaitReasonWrKernel;
        }
        return;
    }
    // Every other state ends what a disk wait could follow from.
    flags = static_cast<uint8_t>(flags & ~DiskCauses);
    if ((bits & 0x30) != 0) {
        record.OldThreadState = ThreadStateTerminated;
        record.OldThreadWaitReason = 0;
    } else if ((bits & 0x81) != 0) {
        record.OldThreadWaitMode = WaitModeUser;
        record.OldThreadWaitReason = (bits & 0x1) != 0 ? WaitReasonUserRequest : WaitReasonWrQueue;
    } else {
        record.OldThreadWaitMode = WaitModeUser;
        record.OldThreadWaitReason = WaitReasonSuspended;  // stopped, traced or parked
    }
}

// The first time a thread shows, and when it shows under another name than
// before (a thread names itself once it runs, after the kernel saw it under
// its creator's), its name event follows the record that showed it, at the
// same time.
void KernelEventMapper::NoteThread(uint32_t threadId, const uint8_t* comm, uint64_t time, uint32_t cpu,
                                   std::vector<KernelRecord>& out)
{
    uint8_t* state = threadId != 0 ? ThreadState(threadId) : nullptr;
    if (state == nullptr) {
        return;
    }
    const uint32_t hash = comm != nullptr ? NameHash(comm) : 0;
    uint32_t& known = NameHashes[threadId];
    if ((*state & Named) != 0 && (hash == 0 || hash == known)) {
        return;
    }
    *state = static_cast<uint8_t>(*state | Named);
    known = hash;
    const uint32_t slot = TakeNameSlot(threadId, comm);
    KernelThreadName& name = Names[slot];
    if (Lookup != nullptr) {
        // The host's own threads are the ones its user asks about: never
        // left to the budget.
        if (TakeLookup(time) || (Own != nullptr && Own(threadId))) {
            Lookup(threadId, name.Facts);
        } else {
            Defer(threadId, hash, name.Comm);
        }
    }
    EmitName(slot, threadId, time, cpu, out);
}

uint32_t KernelEventMapper::TakeNameSlot(uint32_t threadId, const void* comm)
{
    uint32_t slot = 0;
    if (!FreeNames.empty()) {
        slot = FreeNames.back();
        FreeNames.pop_back();
    } else {
        slot = static_cast<uint32_t>(Names.size());
        Names.emplace_back();
    }
    KernelThreadName& name = Names[slot];
    name.ThreadId = threadId;
    std::memset(name.Comm, 0, sizeof name.Comm);
    if (comm != nullptr) {
        std::memcpy(name.Comm, comm, sizeof name.Comm);
    }
    name.Facts = ThreadFacts();
    return slot;
}

// One lookup of this second's budget, when some is left.
bool KernelEventMapper::TakeLookup(uint64_t time)
{
    const uint64_t second = time / 1000000000ull;
    if (second > LookupSecond) {  // the processors' records interleave: never back
        LookupSecond = second;
        LookupsThisSecond = 0;
    }
    if (LookupsThisSecond >= MaxLookupsPerSecond) {
        return false;
    }
    ++LookupsThisSecond;
    return true;
}

void KernelEventMapper::Defer(uint32_t threadId, uint32_t hash, const char* comm)
{
    if (DeferredCount == MaxDeferredLookups) {
        ++Dropped;
        return;
    }
    if (Deferred.empty()) {
        Deferred.resize(MaxDeferredLookups);
    }
    DeferredLookup& entry = Deferred[(DeferredHead + DeferredCount) % MaxDeferredLookups];
    entry.ThreadId = threadId;
    entry.Hash = hash;
    std::memcpy(entry.Comm, comm, sizeof entry.Comm);
    ++DeferredCount;
}

// One deferred lookup per record mapped, while the budget lasts: spread
// over the second, not a burst at its start. A thread that has ended since
// keeps the line it has.
void KernelEventMapper::LookUpDeferred(uint64_t time, uint32_t cpu, std::vector<KernelRecord>& out)
{
    if (!TakeLookup(time)) {
        return;
    }
    const DeferredLookup entry = Deferred[DeferredHead];
    DeferredHead = (DeferredHead + 1) % MaxDeferredLookups;
    --DeferredCount;
    if (NameHashes[entry.ThreadId] != entry.Hash) {
        --LookupsThisSecond;  // renamed since: that name was noted anew
        return;
    }
    ThreadFacts facts;
    if (!Lookup(entry.ThreadId, facts)) {
        return;
    }
    const uint32_t slot = TakeNameSlot(entry.ThreadId, entry.Comm);
    Names[slot].Facts = std::move(facts);
    EmitName(slot, entry.ThreadId, time, cpu, out);
}

void KernelEventMapper::EmitName(uint32_t slot, uint32_t threadId, uint64_t time, uint32_t cpu,
                                 std::vector<KernelRecord>& out)
{
    KernelRecord record{};
    record.Time = time;
    record.Kind = KernelRecordKind::ThreadName;
    record.Processor = static_cast<uint16_t>(cpu);
    record.ThreadId = threadId;
    record.Image = slot;
    out.push_back(record);
}

namespace {

// A 16-byte name at `offset` of the record, or null where it lacks one.
const uint8_t* CommAt(const RingRecord& record, int16_t offset)
{
    return offset >= 0 && static_cast<uint32_t>(offset) + 16 <= record.Length ? record.Data + offset : nullptr;
}

uint8_t PriorityByte(int32_t priority)
{
    // A deadline thread's -1 shows as the highest.
    return static_cast<uint8_t>(priority < 0 ? 0 : (priority > 255 ? 255 : priority));
}

}  // namespace

void KernelEventMapper::Map(uint32_t cpu, const RingRecord& record, std::vector<KernelRecord>& out)
{
    if (DeferredCount != 0) {
        LookUpDeferred(record.Time, cpu, out);
    }
    uint16_t id = 0;
    if (!ReadAt(record, 0, id) || id >= Routes.size()) {
        return;
    }
    const RouteEntry& route = Routes[id];
    int32_t pid = 0;
    if (route.Kind == Route::None || !ReadAt(record, route.Pid, pid)) {
        return;
    }
    KernelRecord result{};
    result.Time = record.Time;
    result.Processor = static_cast<uint16_t>(cpu);
    result.ThreadId = static_cast<uint32_t>(pid);
    switch (route.Kind) {
    case Route::Switch:
        MapSwitch(cpu, record, route, result, out);
        return;
    case Route::Waking:
        MapWaking(cpu, record, route, result, out);
        return;
    case Route::BlockIo:
    case Route::FileFault:
        NoteDiskCause(route.Kind, result.ThreadId);
        return;
    case Route::IrqEntry:
        EnterIrqLine(cpu, record, route, out);
        return;
    case Route::IrqExit:
    case Route::SoftirqEntry:
    case Route::SoftirqExit:
    case Route::HrtimerEntry:
    case Route::HrtimerExit:
    case Route::VectorEntry:
    case Route::VectorExit:
        MapHandler(cpu, record, route, result, out);
        return;
    case Route::None:
        return;
    }
}

void KernelEventMapper::MapSwitch(uint32_t cpu, const RingRecord& record, const RouteEntry& route,
                                  KernelRecord& result, std::vector<KernelRecord>& out)
{
    int32_t previous = 0;
    int32_t next = 0;
    if (!ReadAt(record, route.First, previous) || !ReadAt(record, route.Second, next)) {
        return;
    }
    result.Kind = KernelRecordKind::ContextSwitch;
    result.ThreadId = static_cast<uint32_t>(next);
    result.OldThreadId = static_cast<uint32_t>(previous);
    if (!Waits) {
        out.push_back(result);
        return;
    }
    int32_t priority = 0;
    if (ReadAt(record, Switch.PrevPriority, priority)) {
        result.OldThreadPriority = PriorityByte(priority);
    }
    if (ReadAt(record, Switch.NextPriority, priority)) {
        result.NewThreadPriority = PriorityByte(priority);
    }
    int64_t state = 0;
    bool stateRead = false;
    if (Switch.StateSize == 8) {
        stateRead = ReadAt(record, Switch.PrevState, state);
    } else {
        int32_t narrow = 0;
        stateRead = ReadAt(record, Switch.PrevState, narrow);
        state = narrow;
    }
    uint8_t* flags = ThreadState(result.OldThreadId);
    if (stateRead && result.OldThreadId != 0) {
        uint8_t none = 0;
        SetOldState(state, flags != nullptr ? *flags : none, result);
    }
    out.push_back(result);
    NoteThread(result.OldThreadId, CommAt(record, Switch.PrevComm), record.Time, cpu, out);
    NoteThread(static_cast<uint32_t>(next), CommAt(record, Switch.NextComm), record.Time, cpu, out);
}

void KernelEventMapper::MapWaking(uint32_t cpu, const RingRecord& record, const RouteEntry& route,
                                  KernelRecord& result, std::vector<KernelRecord>& out)
{
    int32_t woken = 0;
    int32_t target = 0;
    if (!ReadAt(record, route.First, woken) || !ReadAt(record, route.Second, target)) {
        return;
    }
    result.Kind = KernelRecordKind::ReadyThread;
    result.OldThreadId = static_cast<uint32_t>(woken);
    result.Image = static_cast<uint32_t>(target);
    out.push_back(result);
    NoteThread(static_cast<uint32_t>(woken), CommAt(record, Waking.Comm), record.Time, cpu, out);
}

// What the thread's next disk wait is for: a fault on a file mapping, whose
// own reads (queued inside the fault) are the page-in's; or block I/O of its
// own.
void KernelEventMapper::NoteDiskCause(Route kind, uint32_t threadId)
{
    if (uint8_t* flags = ThreadState(threadId)) {
        const bool faulting = (*flags & DiskCausePageIn) != 0;
        if (kind == Route::FileFault) {
            *flags = static_cast<uint8_t>(*flags | DiskCausePageIn);
        } else if (!faulting) {
            *flags = static_cast<uint8_t>(*flags | DiskCauseIo);
        }
    }
}

// An interrupt handler's entry: its action (the irq line and the name),
// with an image of its name the first time the action shows.
void KernelEventMapper::EnterIrqLine(uint32_t cpu, const RingRecord& record, const RouteEntry& route,
                                     std::vector<KernelRecord>& out)
{
    int32_t irq = 0;
    uint32_t location = 0;
    if (!ReadAt(record, route.First, irq) || !ReadAt(record, route.Second, location)) {
        return;
    }
    const uint32_t nameAt = location & 0xFFFF;
    uint32_t nameLength = location >> 16;
    if (nameAt > record.Length || nameLength > record.Length - nameAt) {
        nameLength = 0;
    }
    const char* name = reinterpret_cast<const char*>(record.Data + nameAt);
    nameLength = static_cast<uint32_t>(strnlen(name, nameLength));
    bool added = false;
    const Open open{OpenKind::IrqLine, static_cast<uint32_t>(irq), record.Time,
                    IrqActions.Routine(irq, name, nameLength, added), static_cast<uint32_t>(irq)};
    if (added) {
        Images.push_back(KernelImage{open.Routine, MadeUpImageSize, std::string(name, nameLength)});
        KernelRecord image{};
        image.Time = record.Time;
        image.Kind = KernelRecordKind::Image;
        image.ImageType = ImageLoadedType;
        image.Image = static_cast<uint32_t>(Images.size() - 1);
        out.push_back(image);
    }
    Push(cpu, open);
}

// The handlers that run from an entry to an exit on one CPU, other than an
// irq line's entry: the entry opens the handler under its key, the exit
// closes the one of its key and gives the event, stamped at the exit with
// the entry's time as InitialTime.
void KernelEventMapper::MapHandler(uint32_t cpu, const RingRecord& record, const RouteEntry& route,
                                   KernelRecord& result, std::vector<KernelRecord>& out)
{
    struct Handler {
        OpenKind Opens;
        bool Entry;
        uint8_t KeyBytes;  // the key at route.First; 0: the vector's index
        KernelRecordKind Gives;
    };
    // By route, from IrqExit on.
    static constexpr Handler Handlers[] = {
        {OpenKind::IrqLine, false, 4, KernelRecordKind::Interrupt},  // IrqExit
        {OpenKind::Softirq, true, 4, KernelRecordKind::Dpc},         // SoftirqEntry
        {OpenKind::Softirq, false, 4, KernelRecordKind::Dpc},        // SoftirqExit
        {OpenKind::Hrtimer, true, 8, KernelRecordKind::TimerDpc},    // HrtimerEntry
        {OpenKind::Hrtimer, false, 8, KernelRecordKind::TimerDpc},   // HrtimerExit
        {OpenKind::Vector, true, 0, KernelRecordKind::Interrupt},    // VectorEntry
        {OpenKind::Vector, false, 0, KernelRecordKind::Interrupt},   // VectorExit
    };
    static_assert(static_cast<size_t>(Route::VectorExit) - static_cast<size_t>(Route::IrqExit) + 1 ==
                      sizeof Handlers / sizeof Handlers[0],
                  "one handler a route");
    const Handler& handler = Handlers[static_cast<size_t>(route.Kind) - static_cast<size_t>(Route::IrqExit)];
    uint64_t key = route.Index;
    if (handler.KeyBytes == 4) {
        uint32_t narrow = 0;
        if (!ReadAt(record, route.First, narrow)) {
            return;
        }
        key = narrow;
    } else if (handler.KeyBytes == 8 && !ReadAt(record, route.First, key)) {
        return;
    }
    if (handler.Entry) {
        uint64_t routine = 0;
        if (handler.Opens == OpenKind::Softirq) {
            routine = SoftirqRoutine(static_cast<uint32_t>(key));
        } else if (handler.Opens == OpenKind::Vector) {
            routine = VectorRoutine(route.Index);
        } else if (!ReadAt(record, route.Second, routine)) {
            return;  // an hrtimer's function
        }
        Push(cpu, Open{handler.Opens, key, record.Time, routine, 0});
        return;
    }
    Open open{};
    if (!Pop(cpu, handler.Opens, key, open)) {
        return;
    }
    result.Kind = handler.Gives;
    result.InitialTime = open.Start;
    result.Routine = open.Routine;
    result.Vector = static_cast<uint16_t>(open.Vector);
    out.push_back(result);
}

}  // namespace ksv_etw

namespace ksv_etw {

KernelGroups GroupsOf(uint32_t enableFlags, const uint32_t* groupMasks, uint32_t groupMaskCount)
{
    constexpr uint32_t Extension = 0x80000000u;
    if ((enableFlags & Extension) != 0) {
        const uint32_t word0 = groupMaskCount > 0 ? groupMasks[0] : 0;
        const uint32_t word1 = groupMaskCount > 1 ? groupMasks[1] : 0;
        return KernelGroups{(word1 & 0x4u) != 0, (word1 & 0x4000u) != 0, (word1 & 0x80u) != 0, (word0 & 0x4u) != 0};
    }
    // EVENT_TRACE_FLAG_CSWITCH, _INTERRUPT, _DPC, _IMAGE_LOAD.
    return KernelGroups{(enableFlags & 0x10u) != 0, (enableFlags & 0x40u) != 0, (enableFlags & 0x20u) != 0,
                        (enableFlags & 0x4u) != 0};
}

}  // namespace ksv_etw
