/*
 * Runs a PipeWire client on a thread loop of its own and gathers what the server reports for the
 * control thread. Connect builds loop, context, core, registry and filter in that order;
 * Disconnect stops the loop and takes them down in reverse. Registry events bind nodes, clients
 * and a profiler: info events fill Nodes, and each profiler message goes through ReadProfile and
 * the dropout finder into Figures and Pending. The control thread takes these out under Lock,
 * while the filter's process callback goes to PipeWireCycle without it.
 */
#include "pipewire_link.h"

#include <pipewire/extensions/profiler.h>
#include <pipewire/impl-module.h>
#include <pipewire/pipewire.h>
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "pipewire_cycle.h"
#include "pipewire_profiler.h"

namespace monitor {

namespace {

// A null dictionary gives an empty map; of two entries with the same key the later one stays.
Properties ToProperties(const spa_dict* dict)
{
    Properties properties;
    if (dict == nullptr) {
        return properties;
    }
    const spa_dict_item* item;
    spa_dict_for_each(item, dict)
    {
        // An entry without a key or a value is skipped, as neither could be made into a string.
        if (item->key != nullptr && item->value != nullptr) {
            properties[item->key] = item->value;
        }
    }
    return properties;
}

void InitOnce()
{
    // The initialiser of a local static runs once even when two threads arrive together, so
    // Connect and PipeWireAnswers can both call this as often as they like.
    static const bool done = (pw_init(nullptr, nullptr), true);
    (void)done;
}

}  // namespace

// All of it lives on the loop's thread, under the loop's lock; what the
// control thread reads is behind Lock.
struct PipeWireLink::Parts {
    ProcessState* State = nullptr;
    JackLink* Facts = nullptr;
    pw_thread_loop* Loop = nullptr;
    pw_context* Context = nullptr;
    pw_core* Core = nullptr;
    pw_registry* Registry = nullptr;
    pw_filter* Filter = nullptr;
    // PipeWire links these hooks into its own listener lists, so they must keep their address
    // until spa_hook_remove. Parts sits behind a unique_ptr and does not move.
    spa_hook CoreListener{};
    spa_hook RegistryListener{};
    spa_hook FilterListener{};
    // The number pw_core_sync gave for the first listing; OnCoreDone waits for the same one.
    int ListingSeq = -1;

    // An object of the registry that the monitor listens to.
    struct Bound {
        Parts* Owner = nullptr;
        uint32_t Id = 0;
        pw_proxy* Proxy = nullptr;
        spa_hook Listener{};
    };
    // Keyed by global id. Each Bound has its own heap block because its address is the callbacks'
    // data and its hook is linked into the proxy: a rehash of the map must not move it.
    std::unordered_map<uint32_t, std::unique_ptr<Bound>> Objects;
    // Points into Objects and owns nothing; null while no profiler is bound.
    Bound* Profiler = nullptr;

    // The profiler's read, on the loop's thread.
    std::vector<ProfilerCycle> Cycles;  // reused: no allocation once it has grown
    GraphDropoutFinder Finder;
    std::vector<GraphDropout> Found;
    pthread_t LoopThread{};
    // Set with release after LoopThread is written, so that Figures, which reads it with acquire,
    // sees a complete LoopThread once this is true.
    std::atomic<bool> LoopThreadKnown{false};

    mutable std::mutex Lock;
    GraphNodes Nodes;
    ProfilerFigures Figures;
    std::vector<NamedGraphDropout> Pending;

    void OnGlobal(uint32_t id, const char* type, uint32_t version, const spa_dict* props);
    void OnProfile(const spa_pod* pod);
};

namespace {

using Parts = PipeWireLink::Parts;

// Kept to the last ones: a server that drops out without end must not
// fill the monitor's memory while the control thread is busy.
constexpr size_t PendingLimit = 1024;

// Takes the server's process id from the core's properties. The server's name is taken only while
// Facts->Server is empty, so a remote name given to Connect stays.
void OnCoreInfo(void* data, const pw_core_info* info)
{
    auto* parts = static_cast<Parts*>(data);
    if (info == nullptr || info->props == nullptr) {
        return;
    }
    const Properties properties = ToProperties(info->props);
    std::lock_guard<std::mutex> hold(parts->Lock);
    const auto pid = properties.find("application.process.id");
    if (pid != properties.end()) {
        parts->Nodes.SetServerPid(std::atoi(pid->second.c_str()));
    }
    if (info->name != nullptr && parts->Facts != nullptr && parts->Facts->Server.empty()) {
        parts->Facts->Server = info->name;
    }
}

void OnCoreDone(void* data, uint32_t id, int seq)
{
    auto* parts = static_cast<Parts*>(data);
    // The server answers a sync after the messages it sent before, so this number coming back
    // means that the first globals have all been delivered. A done for another object or number
    // says nothing of the listing.
    if (id == PW_ID_CORE && seq == parts->ListingSeq) {
        {
            std::lock_guard<std::mutex> hold(parts->Lock);
            parts->Figures.Listed = true;
        }
        // Wakes WaitForListing, which then looks at Listed again.
        pw_thread_loop_signal(parts->Loop, false);
    }
}

void OnCoreError(void* data, uint32_t id, int, int res, const char*)
{
    auto* parts = static_cast<Parts*>(data);
    // The connection itself broke: the server ended.
    if (id == PW_ID_CORE && res == -EPIPE && parts->Facts != nullptr) {
        parts->Facts->ShutDown.store(true);
        // Ends a wait for a listing that can no longer come.
        pw_thread_loop_signal(parts->Loop, false);
    }
}

// The hook keeps a pointer to this table, so it needs static storage. Events left null are not
// delivered.
const pw_core_events CoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.info = OnCoreInfo;
    events.done = OnCoreDone;
    events.error = OnCoreError;
    return events;
}();

void OnNodeInfo(void* data, const pw_node_info* info)
{
    auto* bound = static_cast<Parts::Bound*>(data);
    // The mask says what this event changes; without the property bit it brings nothing new for
    // Nodes.
    if (info == nullptr || (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) == 0) {
        return;
    }
    const Properties properties = ToProperties(info->props);
    std::lock_guard<std::mutex> hold(bound->Owner->Lock);
    bound->Owner->Nodes.SetNode(bound->Id, properties);
}

const pw_node_events NodeEvents = [] {
    pw_node_events events{};
    events.version = PW_VERSION_NODE_EVENTS;
    events.info = OnNodeInfo;
    return events;
}();

void OnClientInfo(void* data, const pw_client_info* info)
{
    auto* bound = static_cast<Parts::Bound*>(data);
    if (info == nullptr || (info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) == 0) {
        return;
    }
    const Properties properties = ToProperties(info->props);
    std::lock_guard<std::mutex> hold(bound->Owner->Lock);
    bound->Owner->Nodes.SetClient(bound->Id, properties);
}

const pw_client_events ClientEvents = [] {
    pw_client_events events{};
    events.version = PW_VERSION_CLIENT_EVENTS;
    events.info = OnClientInfo;
    return events;
}();

void OnProfileEvent(void* data, const spa_pod* pod)
{
    static_cast<Parts::Bound*>(data)->Owner->OnProfile(pod);
}

const pw_profiler_events ProfilerEvents = [] {
    pw_profiler_events events{};
    events.version = PW_VERSION_PROFILER_EVENTS;
    events.profile = OnProfileEvent;
    return events;
}();

void OnRegistryGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t version, const spa_dict* props)
{
    static_cast<Parts*>(data)->OnGlobal(id, type, version, props);
}

void OnRegistryRemove(void* data, uint32_t id)
{
    auto* parts = static_cast<Parts*>(data);
    const auto found = parts->Objects.find(id);
    // Removals come for every type of global, also for those OnGlobal did not bind; these are not
    // found and need nothing.
    if (found != parts->Objects.end()) {
        if (found->second.get() == parts->Profiler) {
            // Cleared before the erase below frees the object. OnGlobal binds a profiler only
            // while this is null, so one that appears later can take its place.
            parts->Profiler = nullptr;
            std::lock_guard<std::mutex> hold(parts->Lock);
            parts->Figures.Found = false;
        }
        // The hook is part of the Bound, so it has to leave the proxy's list before erase frees
        // that memory. The proxy came from pw_registry_bind and is destroyed here.
        spa_hook_remove(&found->second->Listener);
        pw_proxy_destroy(found->second->Proxy);
        parts->Objects.erase(found);
    }
    // The node's facts stay a while: a dropout that names it may still be
    // on its way to the control thread.
}

const pw_registry_events RegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = OnRegistryGlobal;
    events.global_remove = OnRegistryRemove;
    return events;
}();

// Called on the data thread, as Connect asks for PW_FILTER_FLAG_RT_PROCESS. It reads only State,
// which Connect sets before the filter exists, so it needs no lock.
void OnFilterProcess(void* data, spa_io_position* position)
{
    PipeWireCycle(*static_cast<Parts*>(data)->State, position);
}

void OnFilterState(void* data, pw_filter_state, pw_filter_state state, const char*)
{
    auto* parts = static_cast<Parts*>(data);
    // An unconnected node is taken as the end of the server. Disconnect removes this listener
    // before it destroys the filter, so a state change during the monitor's own teardown does not
    // count.
    if (state == PW_FILTER_STATE_UNCONNECTED && parts->Facts != nullptr) {
        parts->Facts->ShutDown.store(true);
    }
    pw_thread_loop_signal(parts->Loop, false);
}

const pw_filter_events FilterEvents = [] {
    pw_filter_events events{};
    events.version = PW_VERSION_FILTER_EVENTS;
    events.state_changed = OnFilterState;
    events.process = OnFilterProcess;
    return events;
}();

}  // namespace

// Binds nodes, clients and one profiler at a time, and passes over other types. The interface
// version asked for is that of the headers built against; the one the server announces is not
// used.
void Parts::OnGlobal(uint32_t id, const char* type, uint32_t, const spa_dict*)
{
    const void* events = nullptr;
    const char* bindType = nullptr;
    uint32_t bindVersion = 0;
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        bindType = PW_TYPE_INTERFACE_Node;
        bindVersion = PW_VERSION_NODE;
        events = &NodeEvents;
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
        bindType = PW_TYPE_INTERFACE_Client;
        bindVersion = PW_VERSION_CLIENT;
        events = &ClientEvents;
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Profiler) == 0 && Profiler == nullptr) {
        bindType = PW_TYPE_INTERFACE_Profiler;
        bindVersion = PW_VERSION_PROFILER;
        events = &ProfilerEvents;
    } else {
        return;
    }
    auto bound = std::make_unique<Bound>();
    bound->Owner = this;
    bound->Id = id;
    bound->Proxy = static_cast<pw_proxy*>(pw_registry_bind(Registry, id, bindType, bindVersion, 0));
    // Nothing is linked to the Bound yet, so it can simply be freed on return.
    if (bound->Proxy == nullptr) {
        return;
    }
    // The listeners are all alike: an object, its events, our data.
    pw_proxy_add_object_listener(bound->Proxy, &bound->Listener, events, bound.get());
    // The event table tells which branch above was taken.
    if (events == &ProfilerEvents) {
        Profiler = bound.get();
        std::lock_guard<std::mutex> hold(Lock);
        Figures.Found = true;
    }
    // Moving the unique_ptr leaves the Bound where it is, so the data pointer given to the
    // listener stays good. No event can come in before this line, as events are dispatched on this
    // same thread.
    Objects[id] = std::move(bound);
}

void Parts::OnProfile(const spa_pod* pod)
{
    // pthread_self has to be asked on the loop's thread itself, and the first profiler message is
    // the first chance that needs it.
    if (!LoopThreadKnown.load(std::memory_order_relaxed)) {
        LoopThread = pthread_self();
        LoopThreadKnown.store(true, std::memory_order_release);
    }
    Cycles.clear();
    ReadProfile(pod, Cycles);
    // Counted per message: one that gives no cycle at all adds 1, while one with a readable and an
    // unreadable driver object adds 0.
    uint64_t unread = Cycles.empty() ? 1 : 0;
    // Taken after the parse, so the control thread waits for the bookkeeping only. Cycles needs no
    // lock, as it is used on this thread alone.
    std::lock_guard<std::mutex> hold(Lock);
    Figures.Unread += unread;
    for (const ProfilerCycle& cycle : Cycles) {
        ++Figures.Cycles;
        // When a message holds several drivers, the last one with a clock sets the quantum and the
        // rate.
        if (Facts != nullptr && cycle.HaveClock) {
            Facts->Frames.store(static_cast<uint32_t>(cycle.Duration));
            Facts->SampleRate.store(cycle.SampleRate());
        }
        Found.clear();
        Finder.OnCycle(cycle, Found);
        for (GraphDropout& dropout : Found) {
            ++Figures.Dropouts;
            NamedGraphDropout named;
            for (const LateNode& late : dropout.Late) {
                ++Figures.LateByNode[late.Id];
                // Looked up now and in the order of dropout.Late, so Nodes[i] belongs to Late[i].
                // This has to come before the move below, which empties the dropout.
                named.Nodes.push_back(Nodes.Facts(late.Id));
            }
            named.Dropout = std::move(dropout);
            if (Pending.size() >= PendingLimit) {
                // With 1024 waiting, the oldest makes room for the new one. Figures.Dropouts has
                // counted it already, so that total can exceed what TakeDropouts hands out.
                Pending.erase(Pending.begin());
            }
            Pending.push_back(std::move(named));
        }
    }
}

const char* ProfilerHint()
{
    return "load PipeWire's profiler module into the server (PipeWire's default pipewire.conf loads it): put\n"
           "  context.modules = [ { name = libpipewire-module-profiler } ]\n"
           "in ~/.config/pipewire/pipewire.conf.d/profiler.conf and restart the server\n"
           "(systemctl --user restart pipewire)";
}

PipeWireLink::PipeWireLink() : Impl(std::make_unique<Parts>()) {}

PipeWireLink::~PipeWireLink()
{
    Disconnect();
}

bool PipeWireLink::Connect(const std::string& remote, const std::string& nodeName, ProcessState& state,
                           JackLink& facts, std::string& error)
{
    InitOnce();
    Parts& parts = *Impl;
    // Both are kept by address and used from the loop's thread and the data thread, so the caller
    // must keep them alive as long as the connection.
    parts.State = &state;
    parts.Facts = &facts;
    facts.Kind = "PipeWire server";
    facts.RealTime = true;  // the node's own scheduling is checked from /proc
    parts.Loop = pw_thread_loop_new("ksv-pw-loop", nullptr);
    if (parts.Loop == nullptr) {
        error = "cannot make PipeWire's loop thread";
        return false;
    }
    parts.Context = pw_context_new(pw_thread_loop_get_loop(parts.Loop), nullptr, 0);
    if (parts.Context == nullptr) {
        error = "cannot make a PipeWire context";
        Disconnect();
        return false;
    }
    // The marshal of the profiler's messages on this side of the socket.
    pw_context_load_module(parts.Context, PW_EXTENSION_MODULE_PROFILER, nullptr, nullptr);
    if (pw_thread_loop_start(parts.Loop) != 0) {
        error = "cannot start PipeWire's loop thread";
        Disconnect();
        return false;
    }
    // Holds back the loop's thread, already running, until listeners, ListingSeq and filter are in
    // place; no core or registry callback runs half way through the setup.
    pw_thread_loop_lock(parts.Loop);
    // Null properties leave the choice of server to PipeWire's defaults. pw_context_connect takes
    // ownership of them, so they are not freed here, even on failure.
    pw_properties* coreProps = remote.empty() ? nullptr : pw_properties_new(PW_KEY_REMOTE_NAME, remote.c_str(), nullptr);
    parts.Core = pw_context_connect(parts.Context, coreProps, 0);
    if (parts.Core == nullptr) {
        // Saved first, since the unlock and the building of the message may change errno.
        const int cause = errno;
        // The lock must be given back before Disconnect: pw_thread_loop_stop joins the loop's
        // thread, which could not finish while this thread holds it.
        pw_thread_loop_unlock(parts.Loop);
        error = "no PipeWire server answers" + (remote.empty() ? std::string() : " as '" + remote + "'") + " (" +
                std::strerror(cause) +
                "). Start one (systemctl --user start pipewire, or headless: see docs/pipewire.md), "
                "or for a JACK server give -s NAME or --jack";
        Disconnect();
        return false;
    }
    // Set before the listener is added, so OnCoreInfo fills in the server's own name just when no
    // remote was asked for.
    facts.Server = remote;
    pw_core_add_listener(parts.Core, &parts.CoreListener, &CoreEvents, &parts);
    parts.Registry = pw_core_get_registry(parts.Core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(parts.Registry, &parts.RegistryListener, &RegistryEvents, &parts);
    // Sent after the request for the registry, so its answer follows the first listing. The loop's
    // lock keeps OnCoreDone from comparing before the number is stored.
    parts.ListingSeq = pw_core_sync(parts.Core, PW_ID_CORE, 0);

    // The monitor's node: no ports; processed in every cycle of the driver
    // it is put with, so that its edges are the graph's cycles.
    pw_properties* nodeProps = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Monitor",
                                                 PW_KEY_MEDIA_ROLE, "DSP", PW_KEY_NODE_ALWAYS_PROCESS, "true",
                                                 PW_KEY_NODE_WANT_DRIVER, "true", nullptr);
    parts.Filter = pw_filter_new(parts.Core, nodeName.c_str(), nodeProps);
    if (parts.Filter == nullptr) {
        pw_thread_loop_unlock(parts.Loop);
        error = "the PipeWire server did not take the node";
        Disconnect();
        return false;
    }
    pw_filter_add_listener(parts.Filter, &parts.FilterListener, &FilterEvents, &parts);
    // A result of 0 or more means only that the connection is under way; later states arrive in
    // OnFilterState.
    if (pw_filter_connect(parts.Filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0) {
        pw_thread_loop_unlock(parts.Loop);
        error = "the PipeWire server did not connect the node";
        Disconnect();
        return false;
    }
    pw_thread_loop_unlock(parts.Loop);
    return true;
}

void PipeWireLink::Disconnect()
{
    Parts& parts = *Impl;
    // A null Loop means not connected, so the destructor may call this after a failed Connect or
    // an earlier Disconnect.
    if (parts.Loop == nullptr) {
        return;
    }
    // Joins the loop's thread, and must be called without the loop's lock. After it no callback of
    // that thread can touch Parts, so the teardown below takes no lock.
    pw_thread_loop_stop(parts.Loop);
    if (parts.Filter != nullptr) {
        spa_hook_remove(&parts.FilterListener);
        pw_filter_destroy(parts.Filter);
        parts.Filter = nullptr;
    }
    // Proxies live on the core's connection, so these and the registry, itself a proxy, go before
    // pw_core_disconnect.
    for (auto& [id, bound] : parts.Objects) {
        spa_hook_remove(&bound->Listener);
        pw_proxy_destroy(bound->Proxy);
    }
    parts.Objects.clear();
    parts.Profiler = nullptr;
    if (parts.Registry != nullptr) {
        spa_hook_remove(&parts.RegistryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(parts.Registry));
        parts.Registry = nullptr;
    }
    if (parts.Core != nullptr) {
        spa_hook_remove(&parts.CoreListener);
        pw_core_disconnect(parts.Core);
        parts.Core = nullptr;
    }
    if (parts.Context != nullptr) {
        pw_context_destroy(parts.Context);
        parts.Context = nullptr;
    }
    pw_thread_loop_destroy(parts.Loop);
    parts.Loop = nullptr;
}

// Needs a connected link, as it locks the loop. The result is Listed alone; whether a profiler
// turned up is in Figures().Found.
bool PipeWireLink::WaitForListing(double seconds)
{
    Parts& parts = *Impl;
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    // On the same clock as the comparison below; 2.5 seconds add 2500000000 ns.
    const uint64_t endNs = static_cast<uint64_t>(until.tv_sec) * 1000000000ull + static_cast<uint64_t>(until.tv_nsec) +
                           static_cast<uint64_t>(seconds * 1e9);
    pw_thread_loop_lock(parts.Loop);
    for (;;) {
        {
            // The loop's lock is outside and Lock inside, the same order as in the callbacks,
            // which run with the loop's lock held. The reverse order elsewhere could deadlock.
            std::lock_guard<std::mutex> hold(parts.Lock);
            if (parts.Figures.Listed) {
                break;
            }
        }
        if (MonotonicNs() >= endNs || (parts.Facts != nullptr && parts.Facts->ShutDown.load())) {
            break;
        }
        // Gives up the loop's lock while it sleeps, so that callbacks can run, and takes it back
        // on return. Each sleep lasts a second at most, and any wake leads to a fresh check of the
        // conditions above.
        pw_thread_loop_timed_wait(parts.Loop, 1);
    }
    pw_thread_loop_unlock(parts.Loop);
    std::lock_guard<std::mutex> hold(parts.Lock);
    return parts.Figures.Listed;
}

ProfilerFigures PipeWireLink::Figures() const
{
    const Parts& parts = *Impl;
    ProfilerFigures figures;
    {
        std::lock_guard<std::mutex> hold(parts.Lock);
        figures = parts.Figures;
        figures.LateSamples = parts.Finder.LateSamples();  // the finder runs under the lock too
    }
    clockid_t clock{};
    timespec used{};
    // Read outside Lock, so these calls do not hold up OnProfile. Until the first profiler message
    // the thread is not known and LoopCpuSeconds stays -1; 3 s and 500000000 ns give 3.5.
    if (parts.LoopThreadKnown.load(std::memory_order_acquire) && pthread_getcpuclockid(parts.LoopThread, &clock) == 0 &&
        clock_gettime(clock, &used) == 0) {
        figures.LoopCpuSeconds = static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
    }
    return figures;
}

std::vector<NamedGraphDropout> PipeWireLink::TakeDropouts()
{
    std::lock_guard<std::mutex> hold(Impl->Lock);
    std::vector<NamedGraphDropout> taken;
    // The swap hands over the whole list without copying a dropout and leaves Pending empty, so
    // Lock is held briefly.
    taken.swap(Impl->Pending);
    return taken;
}

NodeFacts PipeWireLink::Facts(uint32_t node) const
{
    std::lock_guard<std::mutex> hold(Impl->Lock);
    return Impl->Nodes.Facts(node);
}

// Tries a connection on a loop that is never run. pw_context_connect itself reaches for the
// socket, so true means that the connection was made, not that the server has answered a message.
bool PipeWireAnswers(const std::string& remote)
{
    InitOnce();
    pw_main_loop* loop = pw_main_loop_new(nullptr);
    if (loop == nullptr) {
        return false;
    }
    pw_context* context = pw_context_new(pw_main_loop_get_loop(loop), nullptr, 0);
    bool answers = false;
    if (context != nullptr) {
        pw_properties* props = remote.empty() ? nullptr : pw_properties_new(PW_KEY_REMOTE_NAME, remote.c_str(), nullptr);
        pw_core* core = pw_context_connect(context, props, 0);
        answers = core != nullptr;
        if (core != nullptr) {
            pw_core_disconnect(core);
        }
        pw_context_destroy(context);
    }
    pw_main_loop_destroy(loop);
    return answers;
}

}  // namespace monitor
