#include "platform/posix/etw/facility/session_writer.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "platform/posix/etw/facility/buffer_pool.h"
#include "platform/posix/etw/facility/clock.h"
#include "platform/posix/etw/facility/record_commit.h"
#include "platform/posix/etw/facility/session_file_writer.h"
#include "platform/posix/etw/facility/thread_identity.h"
#include "platform/posix/etw/facility/writer_poll.h"
#include "platform/posix/etw/logfile/trace_file_format.h"

namespace ksv_etw {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a flush or stop waits for writers that reserved space but have
// not finished copying; past it a stop abandons their buffers.
constexpr auto FlushWait = std::chrono::seconds(1);
constexpr auto CloseWait = std::chrono::milliseconds(500);
constexpr auto RetryPause = std::chrono::microseconds(100);

// True when a buffer was added.
bool GrowPool(SessionSlot& slot, const SessionControl& control)
{
    PoolCounts counts = CountBuffers(slot);
    const uint32_t wanted = counts.Usable / 4 > 2 ? counts.Usable / 4 : 2;
    bool grown = false;
    while (counts.Free < wanted && counts.Usable < control.Config.MaximumBuffers) {
        if (!AddBuffer(slot, control.Config.MaximumBuffers)) {
            return grown;
        }
        grown = true;
        ++counts.Free;
        ++counts.Usable;
    }
    return grown;
}

// After an installer found no free buffer, the lane's cursor stays sealed
// until the writer thread has freed one and installs it here. A flag raised
// by an installer that lost a race with a successful one is lowered here
// too. A lane that no writer has used stays without a buffer.
// True when a lane had its flag raised; `starved` when one of them was
// sealed, waiting for a buffer.
bool InstallIfOrphaned(SessionSlot& slot, bool& starved)
{
    bool flagged = false;
    starved = false;
    for (uint32_t index = 0; index < ReservationLanes; ++index) {
        ReservationLane& lane = slot.Lanes[index];
        if (!lane.NoFreeBuffer.load(std::memory_order_relaxed) || slot.Closing.load(std::memory_order_acquire)) {
            continue;
        }
        flagged = true;
        const uint64_t seen = lane.Cursor.load(std::memory_order_acquire);
        if (!cursor::Sealed(seen)) {
            lane.NoFreeBuffer.store(false, std::memory_order_release);
            continue;
        }
        starved = true;
        if (!LaneIdle(seen) &&
            slot.Buffers[cursor::Index(seen)].State.load(std::memory_order_acquire) == BufferCurrent) {
            continue;  // its crossing writer is still sealing it
        }
        InstallNext(slot, index, seen);
    }
    return flagged;
}

// Seals the current buffer of every lane; with `reinstall`, a lane sealed
// here gets its next buffer at once.
void SealLanes(SessionSlot& slot, bool evenIfEmpty, bool reinstall)
{
    for (uint32_t index = 0; index < ReservationLanes; ++index) {
        uint64_t sealed = 0;
        if (SealCurrentBuffer(slot, index, evenIfEmpty, sealed) && reinstall) {
            InstallNext(slot, index, sealed);
        }
    }
}

bool AllLanesSealed(const SessionSlot& slot)
{
    for (const ReservationLane& lane : slot.Lanes) {
        if (!cursor::Sealed(lane.Cursor.load(std::memory_order_acquire))) {
            return false;
        }
    }
    return true;
}

void WriteDataBuffer(SessionSlot& slot, SessionControl& control, BufferDescriptor& buffer)
{
    uint8_t* memory = buffer.Memory.load(std::memory_order_relaxed);
    const uint32_t validEnd = buffer.ValidEnd.load(std::memory_order_relaxed);
    const uint32_t events = CountEvents(memory, validEnd);
    if (events == 0) {
        return;  // nothing but padding: not worth a buffer in the file
    }
    WriteSessionBuffer(control, memory, slot.BufferBytes.load(std::memory_order_relaxed), validEnd, events);
}

// Writes sealed buffers oldest first, each once all its writers committed.
// Returns the install sequence of the oldest buffer still waiting, or the
// largest value when none waits.
uint64_t WriteCompleteBuffers(SessionSlot& slot, SessionControl& control, bool closing)
{
    for (;;) {
        BufferDescriptor* oldest = nullptr;
        uint64_t oldestSequence = std::numeric_limits<uint64_t>::max();
        const uint32_t limit = slot.DescriptorLimit.load(std::memory_order_acquire);
        for (uint32_t i = 0; i < limit; ++i) {
            BufferDescriptor& buffer = slot.Buffers[i];
            if (buffer.State.load(std::memory_order_acquire) != BufferFull) {
                continue;
            }
            const uint64_t sequence = buffer.InstallSequence.load(std::memory_order_relaxed);
            if (sequence < oldestSequence) {
                oldest = &buffer;
                oldestSequence = sequence;
            }
        }
        if (oldest == nullptr) {
            return oldestSequence;
        }
        uint8_t* memory = oldest->Memory.load(std::memory_order_relaxed);
        const uint32_t validEnd = oldest->ValidEnd.load(std::memory_order_relaxed);
        if (!AllRecordsPublished(memory, validEnd)) {
            return oldestSequence;  // a writer is still copying into it
        }
        oldest->State.store(BufferWriting, std::memory_order_relaxed);
        WriteDataBuffer(slot, control, *oldest);
        // Nothing was written past ValidEnd, or the write-out zeroed it: the
        // buffer is all zero again, as an installed one must be.
        std::memset(memory, 0, validEnd);
        oldest->State.store(closing ? BufferRetired : BufferFree, std::memory_order_release);
    }
}

// What the writer thread saw at its last look.
struct LastLook {
    uint64_t Installs = std::numeric_limits<uint64_t>::max();
    bool Waiting = true;  // a sealed buffer was still being copied into
    bool Starved = false;  // a lane was waiting for a free buffer
    uint32_t FreeBuffers = 0;
};

// Buffers change hands only by an install (which a seal by a writer comes
// before) or by a lane finding none free: with neither since the last look,
// and nothing left waiting then, a look need not go through the buffers,
// whose descriptors are cold after a sleep.
bool NothingNew(const SessionSlot& slot, const LastLook& last)
{
    if (last.Waiting || slot.NextInstallSequence.load(std::memory_order_acquire) != last.Installs) {
        return false;
    }
    for (const ReservationLane& lane : slot.Lanes) {
        // Acquire: the seal that came before the flag is seen by the look.
        if (lane.NoFreeBuffer.load(std::memory_order_acquire)) {
            return false;
        }
    }
    return true;
}

// True when there was work: a buffer written, waiting or added, a lane to
// install.
bool Service(SessionSlot& slot, SessionControl& control, LastLook& last)
{
    last.Installs = slot.NextInstallSequence.load(std::memory_order_acquire);
    const uint32_t written = control.BuffersWritten.load(std::memory_order_relaxed);
    const bool grown = GrowPool(slot, control);
    last.Waiting = WriteCompleteBuffers(slot, control, false) != std::numeric_limits<uint64_t>::max();
    const bool orphaned = InstallIfOrphaned(slot, last.Starved);
    last.FreeBuffers = CountBuffers(slot).Free;
    return grown || last.Waiting || orphaned || control.BuffersWritten.load(std::memory_order_relaxed) != written;
}

bool Service(SessionSlot& slot, SessionControl& control)
{
    LastLook ignored;
    return Service(slot, control, ignored);
}

void Flush(SessionSlot& slot, SessionControl& control)
{
    SealLanes(slot, false, true);
    const uint64_t target = slot.NextInstallSequence.load(std::memory_order_relaxed);
    const auto deadline = SteadyClock::now() + FlushWait;
    for (;;) {
        Service(slot, control);
        if (WriteCompleteBuffers(slot, control, false) >= target || SteadyClock::now() > deadline) {
            FlushSessionFile(control);
            return;
        }
        std::this_thread::sleep_for(RetryPause);
    }
}

void Close(SessionSlot& slot, SessionControl& control)
{
    slot.Closing.store(true, std::memory_order_seq_cst);
    for (ReservationLane& lane : slot.Lanes) {
        lane.NoFreeBuffer.store(true, std::memory_order_release);
    }
    const auto deadline = SteadyClock::now() + CloseWait;
    for (;;) {
        SealLanes(slot, true, false);
        WriteCompleteBuffers(slot, control, true);
        // Free buffers retire after the writes, so that none is left to install.
        RetireFreeBuffers(slot);
        if (CountBuffers(slot).Pending == 0 && AllLanesSealed(slot)) {
            break;
        }
        if (SteadyClock::now() > deadline) {
            // A writer stalled inside its copy: keep the memory it may still
            // write to, and never hand that buffer out again.
            const uint32_t limit = slot.DescriptorLimit.load(std::memory_order_acquire);
            for (uint32_t i = 0; i < limit; ++i) {
                const uint32_t state = slot.Buffers[i].State.load(std::memory_order_acquire);
                if (state == BufferCurrent || state == BufferFull) {
                    slot.Buffers[i].State.store(BufferAbandoned, std::memory_order_release);
                    control.LogBuffersLost.fetch_add(1, std::memory_order_relaxed);
                }
            }
            break;
        }
        std::this_thread::sleep_for(RetryPause);
    }
    FlushSessionFile(control);
    WriteLogHeader(slot, control, true);
    bool discard = false;
    {
        std::lock_guard<std::mutex> lock(control.Mutex);
        discard = control.DiscardFile;
    }
    if (discard) {
        control.File.Discard();
    } else {
        control.File.Close();
    }
    control.BuffersAtClose = CountBuffers(slot).Usable;
    ReleaseBufferMemory(slot);
}

// Free buffers for the longest sleep at the credited rate (SparePoolRate) or
// the session's fastest, as far as its maximum allows: memory, not looks.
void KeepFreeBytes(SessionSlot& slot, const SessionControl& control, uint64_t bytes, LastLook& last)
{
    const uint64_t bufferBytes = slot.BufferBytes.load(std::memory_order_relaxed);
    while (last.FreeBuffers * bufferBytes < bytes && AddBuffer(slot, control.Config.MaximumBuffers)) {
        ++last.FreeBuffers;
    }
}

// The requests the writer thread last took, under the mutex.
struct Requests {
    bool Stop = false;
    bool Flush = false;
    uint64_t Flushes = 0;
    bool Feeder = false;
};

Requests TakeRequests(SessionControl& control)
{
    std::lock_guard<std::mutex> lock(control.Mutex);
    Requests requests;
    requests.Stop = control.StopRequested;
    requests.Flushes = control.FlushRequests;
    requests.Flush = requests.Flushes != control.FlushesDone;
    requests.Feeder = control.FeederWakes;
    return requests;
}

void WriterMain(SessionSlot* slot, SessionControl* control)
{
    pthread_setname_np(pthread_self(), "kestov-writer");
    // The poll after a look that found work; each look that found none
    // doubles it up to the longest, bounded by the free buffers.
    auto interval = ShortestPoll;
    WriterPoll poll(ShortestPoll, LongestPoll,
                    SparePoolRate(control->Config.MaximumBuffers, control->Config.BufferBytes, ReservationLanes));
    LastLook last;
    // A request is made before the word moves: while it has not, a look
    // needs no lock.
    uint32_t seen = control->Wake.Seen();
    Requests requests = TakeRequests(*control);
    for (;;) {
        if (!requests.Stop && !requests.Flush) {
            control->Wake.Wait(seen, interval);
        }
        const uint32_t word = control->Wake.Seen();
        if (word != seen) {
            seen = word;
            requests = TakeRequests(*control);
        }
        // A feeder that wakes the thread after its batches leaves it little
        // to find on its own.
        const auto longest = requests.Feeder ? LongestPollWithFeeder : LongestPoll;
        if (requests.Stop) {
            Close(*slot, *control);
            std::lock_guard<std::mutex> lock(control->Mutex);
            control->FlushesDone = control->FlushRequests;
            control->Done.notify_all();
            return;
        }
        if (requests.Flush) {
            Flush(*slot, *control);
            last = LastLook();
            requests.Flush = false;
            std::lock_guard<std::mutex> lock(control->Mutex);
            control->FlushesDone = requests.Flushes;
            control->Done.notify_all();
            continue;
        }
        last.Starved = false;
        const bool work = !NothingNew(*slot, last) && Service(*slot, *control, last);
        poll.Observe(SteadyClock::now(), slot->NextInstallSequence.load(std::memory_order_acquire),
                     slot->BufferBytes.load(std::memory_order_relaxed), last.Starved);
        if (requests.Feeder) {
            interval = work ? longest : std::min<std::chrono::microseconds>(interval * 2, longest);
        } else if (work) {
            interval = poll.AfterWork();
        } else {
            KeepFreeBytes(*slot, *control, poll.BytesForLongest(), last);
            interval = poll.AfterIdle(static_cast<uint64_t>(last.FreeBuffers) *
                                      slot->BufferBytes.load(std::memory_order_relaxed));
        }
    }
}

}  // namespace

uint64_t TotalEventsLost(const SessionSlot& slot, const SessionControl& control)
{
    return EventsLostOf(slot) +
           control.EventsLostInBuffers.load(std::memory_order_relaxed);
}

ULONG WriteLogHeader(SessionSlot& slot, SessionControl& control, bool final)
{
    LogHeaderInfo info{};
    info.Config = &control.Config;
    info.FileId = control.FileId;
    info.StartTime = control.StartTime;
    info.EndTime = final ? ReadClock() : 0;
    info.PerfFreq = control.PerfFreq;
    info.BootTime = control.BootTime;
    info.BuffersWritten = control.BuffersWritten.load(std::memory_order_relaxed);
    const uint64_t lost = TotalEventsLost(slot, control);
    info.EventsLost = lost > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(lost);
    info.BuffersLost = control.LogBuffersLost.load(std::memory_order_relaxed);
    info.ThreadId = control.StartThreadId;
    info.ProcessId = control.OwnerProcessId;
    info.Processors = control.Processors;
    info.CpuMHz = control.CpuMHz;
    info.TimerResolution = control.TimerResolution;
    control.HeaderBuffer.resize(control.Config.BufferBytes);
    BuildHeaderBuffer(control.HeaderBuffer.data(), info);
    return control.File.WriteAt(0, control.HeaderBuffer.data(), control.Config.BufferBytes);
}

ULONG StartWriter(SessionSlot& slot, SessionControl& control)
{
    {
        std::lock_guard<std::mutex> lock(control.Mutex);
        control.StopRequested = false;
        control.FeederWakes = false;
        control.FlushRequests = 0;
        control.FlushesDone = 0;
        control.WriterGeneration = slot.Generation.load(std::memory_order_relaxed);
    }
    try {
        PrepareSessionFile(control);
        control.Writer = std::thread(WriterMain, &slot, &control);
    } catch (...) {
        return ERROR_NO_SYSTEM_RESOURCES;
    }
    return ERROR_SUCCESS;
}

void FlushSession(SessionControl& control, uint32_t generation)
{
    std::unique_lock<std::mutex> lock(control.Mutex);
    if (control.WriterGeneration != generation || control.StopRequested) {
        return;
    }
    const uint64_t request = ++control.FlushRequests;
    control.Wake.Wake();
    control.Done.wait(lock, [&] {
        return control.FlushesDone >= request || control.StopRequested || control.WriterGeneration != generation;
    });
}

void RequestService(SessionControl& control)
{
    {
        std::lock_guard<std::mutex> lock(control.Mutex);
        control.FeederWakes = true;
    }
    control.Wake.Wake();
}

void StopWriter(SessionControl& control)
{
    {
        std::lock_guard<std::mutex> lock(control.Mutex);
        control.StopRequested = true;
    }
    control.Wake.Wake();
    if (control.Writer.joinable()) {
        control.Writer.join();
    }
}

}  // namespace ksv_etw
