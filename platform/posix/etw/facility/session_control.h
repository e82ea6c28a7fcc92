// The controller's side of a running session: its settings, name, file,
// writer thread and statistics. One per slot, made on the slot's first use
// and kept for the process's life, like the slot itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/etw/logfile/compact_buffer_writer.h"
#include "platform/posix/etw/logfile/log_file.h"
#include "platform/posix/etw/facility/property_block.h"
#include "platform/posix/etw/facility/session_name_lock.h"
#include "platform/posix/etw/facility/wake_word.h"

namespace ksv_etw {

enum class SessionState { Free, Starting, Running, Stopping };

struct SessionControl {
    // Guarded by the controller lock (controller.cpp).
    SessionState State = SessionState::Free;
    TRACEHANDLE Handle = 0;
    uint32_t OwnerProcessId = 0;  // a forked child does not own its parent's sessions

    // Fixed while the session runs.
    SessionConfig Config{};
    SessionNameLock NameLock;
    LogFile File;
    uint64_t FileId = 0;
    uint64_t StartTime = 0;
    uint64_t PerfFreq = 0;
    uint64_t BootTime = 0;
    uint32_t StartThreadId = 0;
    uint32_t Processors = 0;
    uint32_t CpuMHz = 0;
    uint32_t TimerResolution = 0;
    uint64_t RingBuffers = 0;

    // The writer thread and its requests, made under the mutex and then
    // told by the wake word.
    std::thread Writer;
    // Lock order (README.md): held alone, never with ControllerLock;
    // nothing is taken under it.
    std::mutex Mutex;
    WakeWord Wake;
    std::condition_variable Done;
    uint32_t WriterGeneration = 0;  // the session the thread serves
    uint64_t FlushRequests = 0;
    uint64_t FlushesDone = 0;
    bool StopRequested = false;
    bool DiscardFile = false;  // the stop undoes a failed start: the file it made goes
    bool FeederWakes = false;  // a feeder wakes the thread whenever it sealed a buffer

    // Kept by the writer thread, read by anyone.
    std::atomic<uint32_t> BuffersWritten{0};
    std::atomic<uint32_t> LogBuffersLost{0};
    std::atomic<uint64_t> EventsLostInBuffers{0};
    uint64_t NextFileSequence = 1;
    uint32_t BuffersAtClose = 0;  // the pool's size when the stop released it
    std::vector<uint8_t> HeaderBuffer;
    // The kernel session's coder of compact file buffers (session_file_writer.h)
    // and the file buffer it lays out; made at the writer's start.
    std::unique_ptr<CompactBufferWriter> Compact;
    std::vector<uint8_t> CompactOut;
};

}  // namespace ksv_etw
