// The schedule written beside the report (docs/schedule-file.md): each
// switch's processor and the old thread's state, wake-ups with their waker,
// the names of the threads the trace names. Fed by the trace log manager's
// handlers in the same pass as the report, with raw tick times; the lines
// before the first buffer edge are held back until that edge gives the time
// base.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/report_stream.h"
#include "platform/platform.h"

// A switch as the context-switch record gives it; the fields of a record
// too short to hold them are Known false.
struct ScheduleSwitch {
    uint64_t Time;
    uint32_t Processor;
    uint32_t OldThreadId;
    uint32_t NewThreadId;
    bool Known;
    int8_t OldThreadState;
    int8_t OldThreadWaitMode;
    int8_t OldThreadWaitReason;
    uint8_t OldThreadPriority;
    uint8_t NewThreadPriority;
};

struct ScheduleWake {
    uint64_t Time;
    uint32_t WakerThreadId;
    uint32_t WokenThreadId;
    uint32_t TargetProcessor;  // ScheduleUnknown when the record has none
    uint32_t WakerProcessor;
};

constexpr uint32_t ScheduleUnknown = 0xFFFFFFFFu;

struct ScheduleThread {
    uint32_t ThreadId;
    uint32_t ProcessId;  // ScheduleUnknown when not known
    int32_t Policy;      // -1 when not known
    int32_t Priority;    // INT32_MIN when not known
    const char* ThreadName;   // ASCII, at most ScheduleNameCapacity bytes
    const char* ProcessName;  // may be null
};

constexpr size_t ScheduleNameCapacity = 64;

class ScheduleFile {
public:
    // Writes into `stream`, which stays the caller's.
    explicit ScheduleFile(ReportStream* stream) : Stream(stream) {}
    ~ScheduleFile();
    ScheduleFile(const ScheduleFile&) = delete;
    ScheduleFile& operator=(const ScheduleFile&) = delete;

    // Opens the file at a Windows-form path as the report is opened; null
    // when it cannot.
    static ScheduleFile* Open(LPCWSTR path);

    // The title and the clock's rate; every other line comes after.
    void Begin(uint64_t ticksPerSecond);
    void Edge(uint64_t time);
    void Switch(const ScheduleSwitch& change);
    void Wake(const ScheduleWake& wake);
    // Once per thread and name: a thread named again alike is left out, a
    // thread renamed gets a line of its new name.
    void Thread(const ScheduleThread& thread);
    // Writes what is still held back and flushes; false when anything
    // could not be written. A file that Open made is closed by the
    // destructor, which finishes it first.
    bool Finish();

    // Lines held back before the first edge, at most; past that the time
    // base becomes the clock's zero.
    static constexpr size_t MaxHeldLines = 1u << 18;

private:
    struct Held {
        bool IsWake;
        ScheduleSwitch Change;
        ScheduleWake Woken;
    };
    void WriteTime(uint64_t time);
    void WriteSwitch(const ScheduleSwitch& change);
    void WriteWake(const ScheduleWake& wake);
    void Place(const Held& line);
    void WriteLine(const Held& line);
    void WriteHeld();
    void Field() { Stream->WriteText("\t"); }
    void End() { Stream->WriteText("\n"); }
    void WriteDecimal(uint64_t value) { Stream->WriteAsInt64(value); }
    void WriteName(const char* name);

    ReportStream* Stream;
    std::unique_ptr<ReportStream> Owned;  // the stream that Open made
    uint64_t Rate = 1;
    bool BaseKnown = false;
    uint64_t Base = 0;
    std::vector<Held> HeldLines;
    // The name each thread was last written with, and whether that line
    // knew its process (a later line that does is written too).
    struct WrittenThread {
        std::string Name;
        bool ProcessKnown;
    };
    std::unordered_map<uint32_t, WrittenThread> NamedThreads;
};

// The words of a switch's state and wait reason for the old thread's
// state, wait mode and wait reason as the record gives them.
const char* ScheduleStateWord(int8_t state, int8_t waitMode);
const char* ScheduleWaitReasonWord(int8_t state, int8_t waitReason);
