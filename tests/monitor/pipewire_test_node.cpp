/*
 * Runs a PipeWire filter on a thread loop of its own and lets a test delay it on demand. Start
 * builds loop, context, core and filter in that order, and the destructor takes them down in
 * reverse after stopping the loop. The test's thread and the process callback share only atomics:
 * the test stores a spin time, the callback takes it and counts cycles and spins. Calls on the
 * filter from the test's thread hold the loop's lock once the loop runs.
 */
#include "monitor/pipewire_test_node.h"

#include <pipewire/pipewire.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace ksv_support {

struct PipeWireTestNode::Parts {
    pw_thread_loop* Loop = nullptr;
    pw_context* Context = nullptr;
    pw_core* Core = nullptr;
    pw_filter* Filter = nullptr;
    spa_hook Listener{};
};

namespace {

int64_t Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

// Outside the unnamed namespace because the class's friend declaration names this function in
// ksv_support.
void TestNodeProcess(void* data, spa_io_position*)
{
    auto* node = static_cast<PipeWireTestNode*>(data);
    // The id is fetched in the first cycle only; a relaxed load will do, since no other thread
    // writes Tid.
    if (node->Tid.load(std::memory_order_relaxed) == 0) {
        node->Tid.store(static_cast<int>(syscall(SYS_gettid)));
    }
    node->CycleCount.fetch_add(1);
    // Taking the value and leaving 0 in one step makes each request delay a single cycle, and a
    // request stored meanwhile is kept for the next.
    const int64_t spin = node->SpinNs.exchange(0);
    if (spin > 0) {
        node->SpinCount.fetch_add(1);
        const int64_t until = Now() + spin;
        while (Now() < until) {
        }
    }
}

namespace {

// The listener keeps a pointer to this table, so it has static storage.
const pw_filter_events Events = [] {
    pw_filter_events events{};
    events.version = PW_VERSION_FILTER_EVENTS;
    events.process = TestNodeProcess;
    return events;
}();

}  // namespace

PipeWireTestNode::PipeWireTestNode() : Impl(std::make_unique<Parts>()) {}

PipeWireTestNode::~PipeWireTestNode()
{
    Parts& parts = *Impl;
    if (parts.Loop == nullptr) {
        return;
    }
    // Called without the loop's lock, because it waits for the loop thread to end. After it
    // nothing else runs on the loop, so the rest is destroyed unlocked.
    pw_thread_loop_stop(parts.Loop);
    if (parts.Filter != nullptr) {
        pw_filter_destroy(parts.Filter);
    }
    if (parts.Core != nullptr) {
        pw_core_disconnect(parts.Core);
    }
    if (parts.Context != nullptr) {
        pw_context_destroy(parts.Context);
    }
    pw_thread_loop_destroy(parts.Loop);
}

bool PipeWireTestNode::Start(const std::string& name, std::string& error)
{
    pw_init(nullptr, nullptr);
    Parts& parts = *Impl;
    parts.Loop = pw_thread_loop_new("ksv-test-loop", nullptr);
    // An application of its own name, so that the monitor's verdict can be
    // checked for it.
    parts.Context = parts.Loop != nullptr
                        ? pw_context_new(pw_thread_loop_get_loop(parts.Loop),
                                         pw_properties_new(PW_KEY_APP_NAME, "ksv-graph-test", nullptr), 0)
                        : nullptr;
    // What was made before a failure stays in Parts for the destructor, which skips null members.
    if (parts.Context == nullptr || pw_thread_loop_start(parts.Loop) != 0) {
        error = "cannot make a PipeWire context";
        return false;
    }
    pw_thread_loop_lock(parts.Loop);
    parts.Core = pw_context_connect(parts.Context, nullptr, 0);
    if (parts.Core != nullptr) {
        pw_properties* props = pw_properties_new(PW_KEY_NODE_NAME, name.c_str(), PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Filter",
                                                 PW_KEY_MEDIA_ROLE, "DSP", PW_KEY_NODE_ALWAYS_PROCESS, "true",
                                                 PW_KEY_NODE_WANT_DRIVER, "true", nullptr);
        parts.Filter = pw_filter_new(parts.Core, name.c_str(), props);
    }
    if (parts.Filter != nullptr) {
        pw_filter_add_listener(parts.Filter, &parts.Listener, &Events, this);
    }
    // With PW_FILTER_FLAG_RT_PROCESS the callback runs on the data thread, so that is the thread
    // whose id Tid holds.
    const bool connected = parts.Filter != nullptr && pw_filter_connect(parts.Filter, PW_FILTER_FLAG_RT_PROCESS,
                                                                        nullptr, 0) == 0;
    pw_thread_loop_unlock(parts.Loop);
    if (!connected) {
        error = "the PipeWire server did not take the test's node";
    }
    return connected;
}

bool PipeWireTestNode::WaitForCycles(double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (CycleCount.load() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Read again after the loop, so a first cycle that came during the last sleep still counts.
    return CycleCount.load() > 0;
}

uint32_t PipeWireTestNode::NodeId() const
{
    if (Impl->Filter == nullptr) {
        return 0;
    }
    pw_thread_loop_lock(Impl->Loop);
    const uint32_t id = pw_filter_get_node_id(Impl->Filter);
    pw_thread_loop_unlock(Impl->Loop);
    return id;
}

}  // namespace ksv_support
