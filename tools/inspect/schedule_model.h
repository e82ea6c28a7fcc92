// What the schedule side file adds to a report: each context switch's
// processor and the state the old thread left it in, each wake-up with its
// waker, and each thread's name, process and scheduling class. Times are in
// report time (microseconds since the report's first buffer edge).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace inspect {

enum class LeftState : uint8_t {
    Unknown,
    Ready,  // preempted while runnable
    Wait,   // asleep in an interruptible wait
    Disk,   // uninterruptible wait
    Dead,
    Other,
};

enum class WaitReason : uint8_t {
    Unknown,
    User,    // futex, poll, sleep
    PageIn,  // a page read in from a file
    Io,      // other block I/O of its own
    Other,
};

constexpr int NoValue = -1;  // a processor or priority the file does not give

struct ScheduleSwitch {
    double AtUs = 0;
    int Cpu = NoValue;
    uint32_t Old = 0;
    uint32_t New = 0;
    LeftState State = LeftState::Unknown;
    WaitReason Reason = WaitReason::Unknown;
    int OldPriority = NoValue;  // the platform's: on Linux the kernel's prio, 0-99 real-time
    int NewPriority = NoValue;
};

struct ScheduleWake {
    double AtUs = 0;
    uint32_t Waker = 0;
    uint32_t Wakee = 0;
    int TargetCpu = NoValue;
    int WakerCpu = NoValue;
};

struct ScheduleThread {
    uint32_t Tid = 0;
    int64_t Pid = NoValue;
    std::string Policy;  // "SCHED_FIFO", ...; empty when not known
    bool HasPriority = false;
    int Priority = 0;    // real-time priority, or nice
    std::string Name;    // empty when not known
    std::string Process;
};

struct Schedule {
    bool Present = false;  // a side file was read and joined to the report
    std::vector<ScheduleSwitch> Switches;  // in time order
    std::vector<ScheduleWake> Wakes;       // in time order
    std::unordered_map<uint32_t, ScheduleThread> Threads;
};

}  // namespace inspect
