// The engine's thread as the context-switch lines show it: which thread it
// is, and per period how long it held its processor, how long it was off
// it, and who held that processor meanwhile.
//
// A line says that one thread left a processor and another took it, but not
// which processor. A thread does not change processor while it runs, so the
// thread that the engine yielded to ran on the engine's processor until its
// own switch-out line, and the one it yielded to after it, and so on; the
// same holds backwards from the line that switches the engine in again. The
// idle thread (id 0) runs on every idle processor at once, so a chain ends
// where it meets it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "period_model.h"

namespace inspect {

enum class EngineBasis : uint8_t {
    None,
    NamedByHost,     // the host named it, and it marks the edges (or is the only one named)
    LatestAtEdges,   // switched in last before the most buffer edges
    ListedAtEdges,   // listed running at the most edges (no context-switch lines)
};

struct EngineChoice {
    bool Found = false;
    uint32_t Thread = 0;
    EngineBasis Basis = EngineBasis::None;
    size_t Edges = 0;     // buffer edges after a period with context-switch lines
    size_t LatestAt = 0;  // of those, the edges before which it was the thread switched in last
    size_t ListedAt = 0;  // edges at which "Threads running" lists it
};

// The engine's thread: the thread that marks the buffer edges runs at each
// and was, most of the time, woken just for it, so it is the running thread
// switched in last before the edge. A thread of the host's naming is taken
// first; a thread that runs at the edges all along (on another processor)
// was switched in long before them and is not taken.
EngineChoice ChooseEngineThread(const Report& report);

// A thread on the engine's processor while the engine was off it.
struct HeldTime {
    uint32_t Thread = 0;
    double Us = 0;
};

struct EnginePeriod {
    bool Seen = false;   // the lines tell where the engine was in (part of) the period
    double RunUs = 0;    // on its processor
    double OffUs = 0;    // off it, as far as the lines tell
    // Threads that held the engine's processor while it was off it. Not
    // when the engine took the processor back from a thread that stayed
    // ready (it ran again by the engine's next switch-out, or soon after):
    // the engine preempted it, so it was not ready itself until then, and
    // what ran before did not keep it waiting.
    std::vector<HeldTime> Held;
    // The longest stretch off its processor that no such thread held.
    double WaitUs = 0;
    double WaitFromUs = 0;  // since the period's start
    bool WaitIdle = true;   // the processor went to the idle thread, not to a thread it preempted
};

// Per period of the report (empty without an engine thread).
std::vector<EnginePeriod> EngineTimeline(const Report& report, uint32_t engine);

}  // namespace inspect
