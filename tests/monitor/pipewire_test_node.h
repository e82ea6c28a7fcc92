// A node of the test's own in a PipeWire graph: a native filter, processed
// in every cycle, whose process callback spins when asked to, so that the
// node finishes after the cycle's deadline.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct spa_io_position;

namespace ksv_support {

class PipeWireTestNode {
public:
    PipeWireTestNode();
    ~PipeWireTestNode();

    // Connects to the server that PIPEWIRE_RUNTIME_DIR (or XDG_RUNTIME_DIR)
    // leads to and adds the node. False with a message.
    bool Start(const std::string& name, std::string& error);
    // Waits (up to `seconds`) for the first cycle; false when none came.
    bool WaitForCycles(double seconds);
    // The next cycle spins for `ns` in the process callback.
    void SpinNextCycle(int64_t ns) { SpinNs.store(ns); }
    // The node's data thread (the callback's), once it has run.
    int DataTid() const { return Tid.load(); }
    uint64_t Cycles() const { return CycleCount.load(); }
    uint64_t Spins() const { return SpinCount.load(); }
    uint32_t NodeId() const;

    struct Parts;

private:
    std::unique_ptr<Parts> Impl;
    std::atomic<int64_t> SpinNs{0};
    std::atomic<int> Tid{0};
    std::atomic<uint64_t> CycleCount{0};
    std::atomic<uint64_t> SpinCount{0};
    friend void TestNodeProcess(void*, spa_io_position*);
};

}  // namespace ksv_support
