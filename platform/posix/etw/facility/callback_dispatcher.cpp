#include "platform/posix/etw/facility/callback_dispatcher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "platform/posix/etw/facility/provider_registry.h"

namespace ksv_etw {

namespace {

// Long enough for any sane callback; a stuck one must not hang the controller.
constexpr auto DeliveryWait = std::chrono::seconds(2);
constexpr auto ExitWait = std::chrono::milliseconds(500);

struct Dispatcher {
    // Lock order (facility/README.md): last, after ControllerLock and the
    // registry's; nothing is taken under it, and a callback runs without it.
    std::mutex Mutex;
    std::condition_variable Work;
    std::condition_variable Delivered;
    std::deque<std::pair<uint64_t, ControlRequest>> Queue;
    uint64_t LastTicket = 0;
    uint64_t DeliveredThrough = 0;
    bool Running = false;
    bool Stopping = false;
    bool Exited = false;
    std::thread::id ThreadId;
    std::thread Thread;
};

// Made on first use and never destroyed: a callback may run during exit.
std::atomic<Dispatcher*> Instance{nullptr};
// Lock order (facility/README.md): last, like the dispatcher's own mutex,
// and never held together with it.
std::mutex InstanceMutex;
// A forked child's view of its parent's dispatcher, kept reachable.
Dispatcher* Inherited = nullptr;

Dispatcher& TheDispatcher()
{
    Dispatcher* dispatcher = Instance.load(std::memory_order_acquire);
    if (dispatcher == nullptr) {
        std::lock_guard<std::mutex> lock(InstanceMutex);
        dispatcher = Instance.load(std::memory_order_relaxed);
        if (dispatcher == nullptr) {
            dispatcher = new Dispatcher;
            Instance.store(dispatcher, std::memory_order_release);
        }
    }
    return *dispatcher;
}

void Deliver(const ControlRequest& request)
{
    WMIDPREQUEST callback = nullptr;
    void* context = nullptr;
    if (!BeginCallback(request.Registration, callback, context)) {
        return;  // unregistered meanwhile
    }
    WNODE_HEADER buffer = request.Buffer;
    ULONG size = sizeof buffer;
    callback(request.Code, context, &size, &buffer);
    EndCallback(request.Registration);
}

void DispatcherMain(Dispatcher* dispatcher)
{
    std::unique_lock<std::mutex> lock(dispatcher->Mutex);
    for (;;) {
        dispatcher->Work.wait(lock, [dispatcher] { return dispatcher->Stopping || !dispatcher->Queue.empty(); });
        if (dispatcher->Stopping) {
            break;
        }
        const auto job = dispatcher->Queue.front();
        dispatcher->Queue.pop_front();
        lock.unlock();
        Deliver(job.second);
        lock.lock();
        dispatcher->DeliveredThrough = job.first;
        dispatcher->Delivered.notify_all();
    }
    dispatcher->Exited = true;
    dispatcher->Delivered.notify_all();
}

}  // namespace

bool OnDispatcherThread()
{
    Dispatcher& dispatcher = TheDispatcher();
    std::lock_guard<std::mutex> lock(dispatcher.Mutex);
    return dispatcher.Running && dispatcher.ThreadId == std::this_thread::get_id();
}

uint64_t QueueControlRequests(const std::vector<ControlRequest>& requests)
{
    if (requests.empty()) {
        return 0;
    }
    Dispatcher& dispatcher = TheDispatcher();
    std::lock_guard<std::mutex> lock(dispatcher.Mutex);
    if (dispatcher.Stopping) {
        return 0;
    }
    if (!dispatcher.Running) {
        // A thread that cannot start throws: the caller must not take its
        // requests for delivered.
        dispatcher.Thread = std::thread(DispatcherMain, &dispatcher);
        dispatcher.ThreadId = dispatcher.Thread.get_id();
        dispatcher.Running = true;
    }
    const size_t before = dispatcher.Queue.size();
    const uint64_t lastTicket = dispatcher.LastTicket;
    try {
        for (const ControlRequest& request : requests) {
            dispatcher.Queue.emplace_back(lastTicket + 1 + (dispatcher.Queue.size() - before), request);
        }
    } catch (...) {
        dispatcher.Queue.resize(before);
        throw;
    }
    dispatcher.LastTicket = lastTicket + requests.size();
    dispatcher.Work.notify_one();
    return dispatcher.LastTicket;
}

void WaitForDelivery(uint64_t ticket)
{
    if (ticket == 0 || OnDispatcherThread()) {
        return;
    }
    Dispatcher& dispatcher = TheDispatcher();
    std::unique_lock<std::mutex> lock(dispatcher.Mutex);
    dispatcher.Delivered.wait_for(lock, DeliveryWait, [&] {
        return dispatcher.DeliveredThrough >= ticket || dispatcher.Exited || !dispatcher.Running;
    });
}

void ShutDownDispatcher()
{
    Dispatcher& dispatcher = TheDispatcher();
    std::unique_lock<std::mutex> lock(dispatcher.Mutex);
    if (!dispatcher.Running) {
        dispatcher.Stopping = true;
        return;
    }
    dispatcher.Stopping = true;
    dispatcher.Queue.clear();
    dispatcher.Work.notify_one();
    if (dispatcher.ThreadId == std::this_thread::get_id()) {
        // exit() from inside a callback: the thread cannot join itself.
        dispatcher.Thread.detach();
        return;
    }
    const bool ended = dispatcher.Delivered.wait_for(lock, ExitWait, [&] { return dispatcher.Exited; });
    lock.unlock();
    if (ended) {
        dispatcher.Thread.join();
    } else {
        dispatcher.Thread.detach();  // stuck in a callback: leave it to the exiting process
    }
}

void ResetDispatcherAfterFork()
{
    // The child inherits the parent's memory but not its thread, and the
    // parent's object may be mid-change: the child starts with a fresh one.
    new (&InstanceMutex) std::mutex();
    Dispatcher* parents = Instance.load(std::memory_order_relaxed);
    if (parents != nullptr) {
        Inherited = parents;
        Instance.store(new Dispatcher, std::memory_order_release);
    }
}

}  // namespace ksv_etw
