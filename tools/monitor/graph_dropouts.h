// Dropouts of a whole PipeWire graph, from the profiler's cycles: a cycle
// that the driver counts as an xrun, or in which a node finished after the
// cycle's deadline, whichever node it was.
//
// What the profiler shows of a late node: while it is still at work when
// the next cycle begins, its block keeps that activation's signal, with the
// status "awake" (or "triggered") and the finish of an older one, for a
// sample or two; the finish of the late activation itself is never shown.
// The node's next activation wakes its data thread only once the late one
// is done, so that wake-up bounds the finish from above. A thread held off
// its processor is triggered again each cycle without waking: those
// activations are the same stall.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "pipewire_profile.h"

namespace monitor {

struct LateNode {
    uint32_t Id = 0;
    std::string Name;          // node.name as the profiler gives it
    int64_t SignalNs = 0;      // the late activation: triggered ...
    int64_t FinishNs = 0;      // ... and done (or, FinishSeen false, woken for the next one)
    int64_t LateNs = 0;        // FinishNs after the deadline
    bool FinishSeen = false;   // the profiler showed its finish
    bool Resolved = false;     // FinishNs is known (or the finder gave up waiting)
};

struct GraphDropout {
    int64_t Cycle = 0;         // the driver's cycle count when it was seen
    uint32_t DriverId = 0;
    std::string DriverName;
    int64_t StartNs = 0;       // the late cycle began (the driver's signal, or the first late node's)
    int64_t DeadlineNs = 0;    // one period later
    int64_t PeriodNs = 0;
    int32_t DriverXruns = 0;   // xruns the driver counted meanwhile
    std::vector<LateNode> Late;  // latest first once complete
};

class GraphDropoutFinder {
public:
    // Takes one cycle of the profiler; appends to `done` the dropouts that
    // are complete (their late nodes' finish known, or waited for long
    // enough), a few cycles after they happened. A driver's first cycle
    // only sets where its xrun count stands.
    void OnCycle(const ProfilerCycle& cycle, std::vector<GraphDropout>& done);

    // Samples in which each node had not finished its activation or had
    // finished it after the deadline, as pw-top counts them in its ERR
    // column: a stall that spans two samples counts twice there, once here.
    const std::unordered_map<uint32_t, uint64_t>& LateSamples() const { return Samples; }

private:
    struct Open {
        GraphDropout Dropout;
        int Age = 0;           // cycles since it was seen
    };
    void Finish(Open& open, std::vector<GraphDropout>& done);
    // The driver's xruns since its last cycle with a count.
    int32_t NewXruns(const ProfilerCycle& cycle, uint32_t driver);
    // Late nodes of earlier cycles: their finish, or their next wake-up.
    void Resolve(const ProfilerCycle& cycle, uint32_t driver);
    // Late nodes of this cycle, each activation once.
    Open LateOfCycle(const ProfilerCycle& cycle, uint32_t driver, int64_t periodNs);
    // The cycle's dropout pending, or its xruns given to a recent one.
    void AddPending(const ProfilerCycle& cycle, uint32_t driver, int64_t periodNs, int32_t xruns, Open fresh);
    // The pending dropouts that are done, in the order they were seen.
    void FinishDone(std::vector<GraphDropout>& done);
    // The node has a late activation whose end is not known yet.
    bool Stalled(uint32_t node) const;

    std::unordered_map<uint32_t, int32_t> XrunCounts;     // by driver
    std::unordered_map<uint32_t, int64_t> LastLateSignal;  // by node: its activation already counted
    std::unordered_map<uint32_t, uint64_t> Samples;
    std::vector<Open> Pending;
};

}  // namespace monitor
