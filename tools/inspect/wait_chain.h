// The engine's thread as the schedule side file shows it: per period, how
// long it ran, stood ready (preempted, or woken and not yet on a processor),
// slept in a user wait (a lock, a poll, a sleep) or on the disk; which
// threads ran on its processor while it stood ready; and, for a wait that
// another thread ended, what kept that thread from ending it sooner, one
// step further: preempted or left ready on its own processor, or on the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "period_model.h"

namespace inspect {

// A thread that ran on a processor that another thread stood ready for.
struct HeldOff {
    uint32_t Thread = 0;
    int Cpu = NoValue;
    int Priority = NoValue;  // as its switch-in gave it
    double Us = 0;
};

// The thread that woke the engine, and what held it back inside the
// engine's wait.
struct WakerStep {
    bool Found = false;
    uint32_t Waker = 0;
    double WokenAtUs = 0;   // since the period's start
    double ReadyUs = 0;     // the waker stood ready inside the engine's wait
    double DiskUs = 0;      // the waker slept on the disk inside it
    bool HasHolder = false;
    HeldOff Holder;         // ran on the waker's processor the longest while it stood ready
};

struct EngineSchedule {
    bool Seen = false;        // the file shows the engine in (part of) the period
    double RunUs = 0;
    double ReadyUs = 0;       // preempted, or woken and waiting for a processor
    double UserWaitUs = 0;    // asleep in an interruptible wait
    double DiskUs = 0;        // in an uninterruptible wait
    double OtherUs = 0;       // off it in a state the file does not give
    size_t UserWaits = 0;     // stretches that began in the period
    size_t DiskWaits = 0;
    size_t PageIns = 0;       // of the disk waits, those for a page read in
    double InterruptUs = 0;   // interrupt lines' time while the engine ran or stood ready
    std::vector<HeldOff> Held;  // while it stood ready, on the processor it got back; longest first
    double ChainUs = 0;       // its wakers' ready and disk time inside its waits
    WakerStep Step;           // the waker that was held back the longest
};

// Per period of the report; all unseen without a schedule or an engine.
std::vector<EngineSchedule> ScheduleTimeline(const Report& report, uint32_t engine);

// The same figures for any thread over one window of report time [fromUs,
// toUs) (a late activation of another process's thread, say); WokenAtUs is
// then measured from `fromUs`. Unseen without a schedule.
EngineSchedule ScheduleInWindow(const Report& report, uint32_t thread, double fromUs, double toUs);

// The process of a thread, from the file's thread lines; NoValue not known.
int64_t ProcessOf(const Report& report, uint32_t thread);

}  // namespace inspect
