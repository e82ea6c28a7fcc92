/*
 * Writes the schedule as tab-separated lines through a ReportStream, with times counted from a
 * base. Begin comes first, since it sets the rate that WriteTime divides by. Switches and wakes go
 * through Place, which queues them until the first Edge sets the base or the queue is full. Thread
 * lines carry no time and go out at once, so they can precede events that arrived before them.
 */
#include "analysis/schedule_file.h"

#include <climits>
#include <new>

#include "events/kernel_events.h"

namespace {

// The scheduling policies by their Linux numbers.
const char* PolicyWord(int32_t policy)
{
    // Indexed by policy number. The gap at 4 and numbers outside the table give null, which Thread
    // writes as "-".
    static const char* const Words[] = {"SCHED_OTHER", "SCHED_FIFO", "SCHED_RR", "SCHED_BATCH",
                                        nullptr,       "SCHED_IDLE", "SCHED_DEADLINE"};
    if (policy < 0 || policy >= static_cast<int32_t>(sizeof Words / sizeof Words[0])) {
        return nullptr;
    }
    return Words[policy];
}

}  // namespace

const char* ScheduleStateWord(int8_t state, int8_t waitMode)
{
    switch (state) {
    case ThreadStateReady:
    case ThreadStateStandby:
    case ThreadStateDeferredReady:
        return "ready";
    case ThreadStateWaiting:
        // A wait in any mode but WaitModeUser counts as "disk", whatever its reason.
        return waitMode == WaitModeUser ? "wait" : "disk";
    case ThreadStateTerminated:
        return "dead";
    default:
        return "other";
    }
}

const char* ScheduleWaitReasonWord(int8_t state, int8_t waitReason)
{
    // The wait reason is used only while the thread waits; in other states the column is a dash.
    if (state != ThreadStateWaiting) {
        return "-";
    }
    switch (waitReason) {
    case WaitReasonPageIn:
    case WaitReasonWrPageIn:
        return "pagein";
    case WaitReasonExecutive:
        return "io";
    case WaitReasonDelayExecution:
    case WaitReasonUserRequest:
    case WaitReasonWrDelayExecution:
    case WaitReasonWrUserRequest:
    case WaitReasonWrEventPair:
    case WaitReasonWrQueue:
    case WaitReasonWrLpcReceive:
    case WaitReasonWrLpcReply:
    case WaitReasonWrKeyedEvent:
    case WaitReasonWrAlertByThreadId:
        return "user";
    default:
        return "other";
    }
}

ScheduleFile::~ScheduleFile()
{
    // Owned is empty when the caller supplied the stream. That caller must call Finish, or the
    // lines still held are lost.
    if (Owned) {
        Finish();
        Owned->Close();
    }
}

ScheduleFile* ScheduleFile::Open(LPCWSTR path)
{
    ReportStream* stream = ReportStream::Open(path);
    if (stream == nullptr) {
        return nullptr;
    }
    ScheduleFile* file = new (std::nothrow) ScheduleFile(stream);
    if (file == nullptr) {
        delete stream;
        return nullptr;
    }
    // The constructor only borrows the stream, so ownership is handed over here; until then a
    // failure has to delete it by hand.
    file->Owned.reset(stream);
    return file;
}

void ScheduleFile::Begin(uint64_t ticksPerSecond)
{
    // A rate of 0 would make WriteTime divide by zero.
    Rate = ticksPerSecond != 0 ? ticksPerSecond : 1;
    Stream->WriteText("Kestov schedule 1");
    End();
    Stream->WriteText("rate\t");
    WriteDecimal(Rate);
    End();
}

// Microseconds from the base with three decimals, rounded to the nearest
// nanosecond: in whole integers, so that a clock of nanoseconds prints its
// ticks exactly (rates up to 18 GHz).
void ScheduleFile::WriteTime(uint64_t time)
{
    // The smaller time is taken from the larger because the unsigned difference would wrap; the
    // sign is written separately.
    const bool before = time < Base;
    const uint64_t ticks = before ? Base - time : time - Base;
    // Whole seconds and the remainder are scaled apart to keep the products small, and half the
    // rate rounds. At rate 10000000, 12345678 ticks give 1000000000 + 234567800 ns, written
    // "1234567.800".
    const uint64_t nanoseconds = ticks / Rate * 1000000000ull + ((ticks % Rate) * 1000000000ull + Rate / 2) / Rate;
    if (before) {
        Stream->WriteText("-");
    }
    WriteDecimal(nanoseconds / 1000);
    Stream->WriteText(".");
    const uint64_t fraction = nanoseconds % 1000;
    // Pads the fraction to three digits: 7 ns becomes ".007" and 45 ns ".045".
    if (fraction < 100) {
        Stream->WriteText("0");
    }
    if (fraction < 10) {
        Stream->WriteText("0");
    }
    WriteDecimal(fraction);
}

void ScheduleFile::WriteName(const char* name)
{
    char text[ScheduleNameCapacity + 1];
    size_t length = 0;
    for (; name != nullptr && name[length] != 0 && length < ScheduleNameCapacity; ++length) {
        const auto byte = static_cast<unsigned char>(name[length]);
        // Tabs and line ends turn into '?', so a name cannot split its field or line.
        text[length] = byte > 0x20 && byte < 0x7F ? static_cast<char>(byte) : (byte == ' ' ? ' ' : '?');
    }
    text[length] = 0;
    Stream->WriteNarrow(length != 0 ? text : "-");
}

void ScheduleFile::Edge(uint64_t time)
{
    if (!BaseKnown) {
        BaseKnown = true;
        Base = time;
        // Held events precede the edge line, and those earlier than the edge get negative times:
        // at rate 1000000, time 900 against base 1000 gives "-100.000". Later edges leave the base
        // alone.
        WriteHeld();
    }
    Stream->WriteText("edge\t");
    WriteTime(time);
    End();
}

void ScheduleFile::Switch(const ScheduleSwitch& change)
{
    Place(Held{false, change, ScheduleWake{}});
}

void ScheduleFile::Wake(const ScheduleWake& wake)
{
    Place(Held{true, ScheduleSwitch{}, wake});
}

void ScheduleFile::Place(const Held& line)
{
    if (!BaseKnown && HeldLines.size() < MaxHeldLines) {
        HeldLines.push_back(line);
        return;
    }
    if (!BaseKnown) {
        // No edge in sight: the clock's zero is the base from here on.
        BaseKnown = true;
        // Base is still 0, and an edge that comes later will not move it. The queue goes out
        // before the current line to keep arrival order.
        WriteHeld();
    }
    WriteLine(line);
}

void ScheduleFile::WriteLine(const Held& line)
{
    if (line.IsWake) {
        WriteWake(line.Woken);
    } else {
        WriteSwitch(line.Change);
    }
}

void ScheduleFile::WriteHeld()
{
    for (const Held& held : HeldLines) {
        WriteLine(held);
    }
    HeldLines.clear();
    // The queue may have grown to 262144 entries and is not refilled once the base is known.
    HeldLines.shrink_to_fit();
}

void ScheduleFile::WriteSwitch(const ScheduleSwitch& change)
{
    Stream->WriteText("switch\t");
    WriteTime(change.Time);
    Field();
    WriteDecimal(change.Processor);
    Field();
    Stream->WriteHex(change.OldThreadId, 1);
    Field();
    Stream->WriteHex(change.NewThreadId, 1);
    Field();
    // Each branch writes two columns, so the priorities after them keep their position.
    if (!change.Known || change.OldThreadId == 0) {
        // The idle thread has no state worth telling.
        Stream->WriteText("-\t-");
    } else {
        Stream->WriteNarrow(ScheduleStateWord(change.OldThreadState, change.OldThreadWaitMode));
        Field();
        Stream->WriteNarrow(ScheduleWaitReasonWord(change.OldThreadState, change.OldThreadWaitReason));
    }
    Field();
    if (change.Known) {
        WriteDecimal(change.OldThreadPriority);
        Field();
        WriteDecimal(change.NewThreadPriority);
    } else {
        Stream->WriteText("-\t-");
    }
    End();
}

void ScheduleFile::WriteWake(const ScheduleWake& wake)
{
    Stream->WriteText("wake\t");
    WriteTime(wake.Time);
    Field();
    Stream->WriteHex(wake.WakerThreadId, 1);
    Field();
    Stream->WriteHex(wake.WokenThreadId, 1);
    Field();
    // Without this test the marker would print as processor 4294967295.
    if (wake.TargetProcessor == ScheduleUnknown) {
        Stream->WriteText("-");
    } else {
        WriteDecimal(wake.TargetProcessor);
    }
    Field();
    WriteDecimal(wake.WakerProcessor);
    End();
}

void ScheduleFile::Thread(const ScheduleThread& thread)
{
    const std::string name = thread.ThreadName != nullptr ? thread.ThreadName : "";
    const bool processKnown = thread.ProcessId != ScheduleUnknown;
    const auto known = NamedThreads.find(thread.ThreadId);
    // Left out when the name is the same and the call adds no process. A thread first named
    // without a process gets a second line once the process is known; a change of policy or
    // priority alone writes nothing.
    if (known != NamedThreads.end() && known->second.Name == name &&
        (known->second.ProcessKnown || !processKnown)) {
        return;
    }
    NamedThreads[thread.ThreadId] = WrittenThread{name, processKnown};
    Stream->WriteText("thread\t");
    Stream->WriteHex(thread.ThreadId, 1);
    Field();
    if (thread.ProcessId == ScheduleUnknown) {
        Stream->WriteText("-");
    } else {
        WriteDecimal(thread.ProcessId);
    }
    Field();
    const char* policy = PolicyWord(thread.Policy);
    Stream->WriteNarrow(policy != nullptr ? policy : "-");
    Field();
    if (thread.Priority == INT32_MIN) {
        Stream->WriteText("-");
    } else {
        // The cast keeps the bits and WriteAsInt32 reads them as signed, so -5 prints as "-5".
        Stream->WriteAsInt32(static_cast<uint32_t>(thread.Priority));
    }
    Field();
    WriteName(thread.ThreadName);
    Field();
    WriteName(thread.ProcessName);
    End();
}

bool ScheduleFile::Finish()
{
    // If no edge ever came, Base is 0 and the held times count from the clock's zero.
    WriteHeld();
    return Stream->Flush();
}
