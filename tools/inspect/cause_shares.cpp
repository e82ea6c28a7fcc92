#include "cause_shares.h"

#include <algorithm>

#include "blame.h"

namespace inspect {

EngineUsual UsualOfEngine(const std::vector<EnginePeriod>& timeline, const std::vector<uint8_t>& apart)
{
    Series run;
    Series off;
    std::unordered_map<uint32_t, Series> held;
    std::vector<uint8_t> left = apart;
    for (uint32_t index = 0; index < timeline.size(); ++index) {
        const EnginePeriod& figures = timeline[index];
        if (!figures.Seen) {
            left[index] = 1;
            continue;
        }
        run.emplace_back(index, figures.RunUs);
        off.emplace_back(index, figures.OffUs);
        for (const HeldTime& h : figures.Held) {
            held[h.Thread].emplace_back(index, figures.OffUs > 0 ? h.Us / figures.OffUs : 0);
        }
    }
    EngineUsual usual;
    usual.RunUs = UsualOf(run, left);
    usual.OffUs = UsualOf(off, left);
    for (const auto& entry : held) {
        usual.HeldShare[entry.first] = UsualOf(entry.second, left);
    }
    return usual;
}

// The shares of a period with its engine thread known: interrupts above
// their usual; each thread that held the engine's processor, above its
// usual share of the engine's time off it; the engine's run above its
// usual, less the interrupts that ran in
// it; its time off its processor above its usual, less what the threads and
// the rest of the interrupts explain.
void EngineShares(const EnginePeriod& figures, const EngineUsual& usual, LatePeriod& late)
{
    EngineFigures& engine = late.Engine;
    engine.Known = true;
    engine.RunUs = figures.RunUs;
    engine.UsualRunUs = usual.RunUs;
    engine.OffUs = figures.OffUs;
    engine.UsualOffUs = usual.OffUs;
    engine.WaitUs = figures.WaitUs;
    engine.WaitFromUs = figures.WaitFromUs;
    engine.WaitIdle = figures.WaitIdle;

    const double interrupts = std::max(0.0, late.InterruptUs - late.UsualInterruptUs);
    const double runAbove = figures.RunUs - usual.RunUs;
    const double work = std::max(0.0, runAbove - interrupts);
    const double interruptsOff = std::max(0.0, interrupts - std::max(0.0, runAbove));
    double threads = 0;
    CauseTime culprit{Cause::AnotherThread, 0, 0};
    for (const HeldTime& h : figures.Held) {
        const auto found = usual.HeldShare.find(h.Thread);
        const double usualHeld = found == usual.HeldShare.end() ? 0 : found->second * figures.OffUs;
        const double above = std::max(0.0, h.Us - usualHeld);
        threads += above;
        if (above > culprit.Us) {
            culprit.Us = above;
            culprit.Thread = h.Thread;
            engine.HeldUs = h.Us;
            engine.UsualHeldUs = usualHeld;
        }
    }
    const double waited = std::max(0.0, figures.OffUs - usual.OffUs - threads - interruptsOff);
    late.Causes = {
        {Cause::Interrupts, interrupts, 0}, culprit, {Cause::EngineWork, work, 0}, {Cause::EngineWaited, waited, 0}};
}

// The usual of each of the schedule's figures over the periods it shows.
EngineSchedule UsualOfStates(const std::vector<EngineSchedule>& timeline, const std::vector<uint8_t>& apart)
{
    std::vector<uint8_t> left = apart;
    Series run;
    Series ready;
    Series wait;
    Series disk;
    Series chain;
    Series interrupts;
    for (uint32_t index = 0; index < timeline.size(); ++index) {
        const EngineSchedule& figures = timeline[index];
        if (!figures.Seen) {
            left[index] = 1;
            continue;
        }
        run.emplace_back(index, figures.RunUs);
        ready.emplace_back(index, figures.ReadyUs);
        wait.emplace_back(index, figures.UserWaitUs + figures.OtherUs);
        disk.emplace_back(index, figures.DiskUs);
        chain.emplace_back(index, figures.ChainUs);
        interrupts.emplace_back(index, figures.InterruptUs);
    }
    EngineSchedule usual;
    usual.RunUs = UsualOf(run, left);
    usual.ReadyUs = UsualOf(ready, left);
    usual.UserWaitUs = UsualOf(wait, left);
    usual.DiskUs = UsualOf(disk, left);
    usual.ChainUs = UsualOf(chain, left);
    usual.InterruptUs = UsualOf(interrupts, left);
    return usual;
}

// The shares of a period whose engine the schedule shows, each against its
// usual: interrupts that came while the engine ran or stood ready; its run
// less them; its time ready less the rest of them, given to the thread that
// held its processor the longest meanwhile; its waker's time held back
// inside its waits (the waker of its own process: a lock holder, say;
// another's: the audio server's thread); its waits on the disk; and the
// rest of its sleep.
void ScheduleShares(const EngineSchedule& figures, const EngineSchedule& usual, LatePeriod& late)
{
    EngineFigures& engine = late.Engine;
    engine.Known = true;
    engine.RunUs = figures.RunUs;
    engine.UsualRunUs = usual.RunUs;
    engine.OffUs = figures.ReadyUs + figures.UserWaitUs + figures.DiskUs + figures.OtherUs;
    engine.UsualOffUs = usual.ReadyUs + usual.UserWaitUs + usual.DiskUs;
    engine.WaitUs = figures.UserWaitUs + figures.OtherUs;
    engine.WaitFromUs = 0;
    engine.WaitIdle = figures.Held.empty();
    late.InterruptUs = figures.InterruptUs;
    late.UsualInterruptUs = usual.InterruptUs;

    const double interrupts = std::max(0.0, figures.InterruptUs - usual.InterruptUs);
    const double runAbove = figures.RunUs - usual.RunUs;
    const double work = std::max(0.0, runAbove - interrupts);
    const double interruptsReady = std::max(0.0, interrupts - std::max(0.0, runAbove));
    CauseTime held{Cause::AnotherThread, std::max(0.0, figures.ReadyUs - usual.ReadyUs - interruptsReady), 0};
    if (!figures.Held.empty()) {
        held.Thread = figures.Held.front().Thread;
        engine.HeldUs = figures.Held.front().Us;
        engine.UsualHeldUs = usual.ReadyUs;
    } else {
        held.Us = 0;  // ready with no thread on its processor: a wake-up to a processor that was still busy waking
    }
    const double chain = figures.Step.Found ? std::max(0.0, figures.ChainUs - usual.ChainUs) : 0;
    const bool ownProcess = late.States.WakerOwnProcess;
    const CauseTime step{ownProcess ? Cause::WaitedForThread : Cause::WokenLate, chain, figures.Step.Waker};
    const CauseTime other{ownProcess ? Cause::WokenLate : Cause::WaitedForThread, 0, 0};
    const double disk = std::max(0.0, figures.DiskUs - usual.DiskUs);
    const double waited = std::max(0.0, figures.UserWaitUs + figures.OtherUs - usual.UserWaitUs - chain);
    late.Causes = {{Cause::Interrupts, interrupts, 0},
                   held,
                   {Cause::EngineWork, work, 0},
                   {Cause::EngineWaited, waited, 0},
                   ownProcess ? other : step,
                   ownProcess ? step : other,
                   {Cause::Disk, disk, 0}};
}

}  // namespace inspect
