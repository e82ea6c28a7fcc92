/*
 * Keeps the registered providers and the sessions' enables in two fixed tables under one mutex.
 * The tables are linked only by control GUID, so an enable and a registration may come in either
 * order. Nothing here runs a callback: changes append ControlRequests for the caller to queue, and
 * delivery later finds the callback through BeginCallback and reports its end through EndCallback.
 * Requests carry a key, not a pointer, and keys are not reused, so a request for a removed
 * registration finds nothing.
 */
#include "platform/posix/etw/facility/provider_registry.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/posix/etw/facility/session_handle.h"

namespace ksv_etw {

namespace {

constexpr uint32_t MaxRegistrations = 128;
constexpr uint32_t MaxEnables = 64;

struct Registration {
    uint64_t Key;  // 0 = unused
    GUID ControlGuid;
    WMIDPREQUEST Callback;
    void* Context;
    // Set by BeginCallback and cleared by EndCallback; a RemoveRegistration on another thread
    // keeps the entry until it is false.
    bool InCallback;
};

// At most one entry in use per ControlGuid, since an entry is taken only after FindEnable found
// none; FindEnable can therefore stop at its first match.
struct Enable {
    bool InUse;
    GUID ControlGuid;
    TRACEHANDLE Session;
    uint32_t ClientContext;
    uint32_t Flags;
    uint8_t Level;
};

struct Registry {
    // Lock order (facility/README.md): after ControllerLock, before the
    // callback dispatcher's locks. RemoveRegistration waits here for a
    // running callback, so it is never called with ControllerLock held.
    std::mutex Mutex;
    // Shared by all registrations, so a waiter has to check its own entry's flag again after each
    // wake.
    std::condition_variable CallbackEnded;
    // Counts up from 0, so the first key is 1 and 0 stays free to mark an unused entry.
    uint64_t LastKey = 0;
    Registration Registrations[MaxRegistrations]{};
    Enable Enables[MaxEnables]{};
};

// Never destroyed: callbacks and exit-time stops may still look here.
Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

// Session, flags and level are packed into HistoricalContext, where GetTraceLoggerHandle picks
// them up inside the callback.
ControlRequest MakeRequest(uint64_t key, WMIDPREQUESTCODE code, const Enable& enable)
{
    ControlRequest request;
    request.Registration = key;
    request.Code = code;
    std::memset(&request.Buffer, 0, sizeof request.Buffer);
    request.Buffer.BufferSize = sizeof(WNODE_HEADER);
    request.Buffer.HistoricalContext = MakeProviderHandle(enable.Session, enable.Flags, enable.Level);
    request.Buffer.Guid = enable.ControlGuid;
    request.Buffer.ClientContext = enable.ClientContext;
    request.Buffer.Flags = WNODE_FLAG_TRACED_GUID;
    return request;
}

// Several registrations may share one control GUID, and each gets its own request. The caller
// holds the registry's mutex.
void CollectFor(Registry& registry, const Enable& enable, WMIDPREQUESTCODE code,
                std::vector<ControlRequest>& requests)
{
    for (const Registration& registration : registry.Registrations) {
        if (registration.Key != 0 && registration.ControlGuid == enable.ControlGuid) {
            requests.push_back(MakeRequest(registration.Key, code, enable));
        }
    }
}

Enable* FindEnable(Registry& registry, const GUID& controlGuid)
{
    for (Enable& enable : registry.Enables) {
        if (enable.InUse && enable.ControlGuid == controlGuid) {
            return &enable;
        }
    }
    return nullptr;
}

Enable* FreeEnable(Registry& registry)
{
    for (Enable& candidate : registry.Enables) {
        if (!candidate.InUse) {
            return &candidate;
        }
    }
    return nullptr;
}

bool SameSession(TRACEHANDLE a, TRACEHANDLE b)
{
    // Only the low 24 bits identify the session: 0x1000012 and 0x2000012 count as the same one.
    return (a & 0xFFFFFFull) == (b & 0xFFFFFFull);
}

}  // namespace

ULONG AddRegistration(WMIDPREQUEST callback, void* context, const GUID& controlGuid, uint64_t& key,
                      std::vector<ControlRequest>& requests)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.Mutex);
    for (Registration& registration : registry.Registrations) {
        if (registration.Key != 0) {
            continue;
        }
        // The request first: out of memory there leaves no registration
        // that nobody holds a key to.
        const uint64_t newKey = registry.LastKey + 1;
        if (const Enable* enable = FindEnable(registry, controlGuid)) {
            requests.push_back(MakeRequest(newKey, WMI_ENABLE_EVENTS, *enable));
        }
        registry.LastKey = newKey;
        registration.Key = newKey;
        registration.ControlGuid = controlGuid;
        registration.Callback = callback;
        registration.Context = context;
        registration.InCallback = false;
        // Set only once the entry is complete: RegisterTraceGuidsW takes a nonzero key as the sign
        // that there is a registration to undo.
        key = newKey;
        return ERROR_SUCCESS;
    }
    return ERROR_NO_SYSTEM_RESOURCES;
}

ULONG RemoveRegistration(uint64_t key)
{
    Registry& registry = TheRegistry();
    std::unique_lock<std::mutex> lock(registry.Mutex);
    for (Registration& registration : registry.Registrations) {
        // Key 0 would otherwise match the first unused entry.
        if (key == 0 || registration.Key != key) {
            continue;
        }
        // A callback that unregisters its own provider must not wait for itself.
        if (!OnDispatcherThread()) {
            // The wait releases the mutex, which EndCallback needs in order to clear the flag.
            registry.CallbackEnded.wait(lock, [&] { return !registration.InCallback; });
        }
        // Sets Key to 0, which frees the entry; BeginCallback then returns false for requests
        // still queued under the old key.
        registration = Registration{};
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_PARAMETER;
}

ULONG SetEnable(const GUID& controlGuid, TRACEHANDLE session, uint32_t clientContext, uint32_t flags,
                uint8_t level, std::vector<ControlRequest>& requests)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.Mutex);
    Enable* enable = FindEnable(registry, controlGuid);
    // The holding session may enable again: its record is overwritten with the new flags and
    // level, and the providers are told once more.
    if (enable != nullptr && !SameSession(enable->Session, session)) {
        return ERROR_WMI_ALREADY_ENABLED;
    }
    if (enable == nullptr) {
        enable = FreeEnable(registry);
        if (enable == nullptr) {
            return ERROR_NO_SYSTEM_RESOURCES;
        }
    }
    // The requests before the record: out of memory leaves no enable that
    // its provider was never told of.
    Enable made{};
    made.InUse = true;
    made.ControlGuid = controlGuid;
    made.Session = session;
    made.ClientContext = clientContext;
    made.Flags = flags;
    made.Level = level;
    CollectFor(registry, made, WMI_ENABLE_EVENTS, requests);
    *enable = made;
    return ERROR_SUCCESS;
}

void ClearEnable(const GUID& controlGuid, TRACEHANDLE session, std::vector<ControlRequest>& requests)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.Mutex);
    Enable* enable = FindEnable(registry, controlGuid);
    if (enable != nullptr && SameSession(enable->Session, session)) {
        // Collected before the record is wiped, because the requests are built from its GUID,
        // session, flags and level.
        CollectFor(registry, *enable, WMI_DISABLE_EVENTS, requests);
        *enable = Enable{};
    }
}

EnableSnapshot SnapshotEnable(const GUID& controlGuid)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.Mutex);
    EnableSnapshot snapshot;
    if (const Enable* enable = FindEnable(registry, controlGuid)) {
        snapshot.Held = true;
        snapshot.Session = enable->Session;
        snapshot.ClientContext = enable->ClientContext;
        snapshot.Flags = enable->Flags;
        snapshot.Level = enable->Level;
    }
    return snapshot;
}

// Collects no requests, so providers hear nothing of the undo.
void RestoreEnable(const GUID& controlGuid, const EnableSnapshot& snapshot)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.Mutex);
    Enable* enable = FindEnable(registry, controlGuid);
    // No session held an enable when the snapshot was taken, so one found now was made by the
    // change being undone.
    if (!snapshot.Held) {
        if (enable != nullptr) {
            *enable = Enable{};
        }
        return;
    }
    if (enable == nullptr) {
        // The change being undone freed this enable's entry or took a free one.
        enable = FreeEnable(registry);
        if (enable == nullptr) {
            return;
        }
    }
    enable->InUse = true;
    enable->ControlGuid = controlGuid;
    enable->Session = snapshot.Session;
    enable->ClientContext = snapshot.ClientContext;
    enable->Flags = snapshot.Flags;
    enable->Level = snapshot.Level;
}

void ClearSessionEnables(TRACEHANDLE session, std::vector<ControlRequest>& requests)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.Mutex);
    for (Enable& enable : registry.Enables) {
        if (enable.InUse && SameSession(enable.Session, session)) {
            // Each enable is cleared right after its requests are collected. If memory runs out
            // partway, the remaining ones are still recorded and DropSessionEnables can clear
            // them.
            CollectFor(registry, enable, WMI_DISABLE_EVENTS, requests);
            enable = Enable{};
        }
    }
}

void DropSessionEnables(TRACEHANDLE session)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.Mutex);
    for (Enable& enable : registry.Enables) {
        if (enable.InUse && SameSession(enable.Session, session)) {
            enable = Enable{};
        }
    }
}

bool BeginCallback(uint64_t key, WMIDPREQUEST& callback, void*& context)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.Mutex);
    for (Registration& registration : registry.Registrations) {
        if (key != 0 && registration.Key == key) {
            // The flag is set under the same lock as the lookup: a concurrent RemoveRegistration
            // either clears the entry first, and this returns false, or sees the flag and waits.
            // Callback and context are copied out so that the callback runs without the mutex.
            registration.InCallback = true;
            callback = registration.Callback;
            context = registration.Context;
            return true;
        }
    }
    return false;
}

void EndCallback(uint64_t key)
{
    Registry& registry = TheRegistry();
    {
        std::lock_guard<std::mutex> lock(registry.Mutex);
        for (Registration& registration : registry.Registrations) {
            // No entry matches when the callback unregistered its own provider; that is not an
            // error.
            if (key != 0 && registration.Key == key) {
                registration.InCallback = false;
            }
        }
    }
    // Wakes every waiter, since threads removing different registrations wait on the same
    // condition.
    registry.CallbackEnded.notify_all();
}

void LockRegistryForFork()
{
    // Held across the fork so that the child does not copy tables another thread is halfway
    // through changing.
    TheRegistry().Mutex.lock();
}

void UnlockRegistryAfterFork(bool inChild)
{
    Registry& registry = TheRegistry();
    if (inChild) {
        // Only the forking thread exists in the child, so an EndCallback from another thread would
        // never come and RemoveRegistration would wait forever on a flag left set.
        for (Registration& registration : registry.Registrations) {
            registration.InCallback = false;
        }
    }
    registry.Mutex.unlock();
}

}  // namespace ksv_etw
