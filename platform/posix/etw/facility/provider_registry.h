// Registered providers and the enables that sessions hold on them.
//
// A provider here is a classic one: one session at a time may enable it.
// An enable made before the provider registers is kept and delivered when
// it registers, as Windows does.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/posix/etw/facility/callback_dispatcher.h"

namespace ksv_etw {

// ERROR_SUCCESS with `key` set, or ERROR_NO_SYSTEM_RESOURCES when the table
// is full. `requests` receives the enable to deliver, if a session holds one.
ULONG AddRegistration(WMIDPREQUEST callback, void* context, const GUID& controlGuid, uint64_t& key,
                      std::vector<ControlRequest>& requests);

// ERROR_INVALID_PARAMETER for an unknown key. On return the callback is not
// running (unless the caller is that callback) and will not run again.
ULONG RemoveRegistration(uint64_t key);

// Records an enable of `controlGuid` by `session` (ERROR_WMI_ALREADY_ENABLED
// when another session holds it) and collects the requests to deliver.
ULONG SetEnable(const GUID& controlGuid, TRACEHANDLE session, uint32_t clientContext, uint32_t flags,
                uint8_t level, std::vector<ControlRequest>& requests);
// Drops the enable of `controlGuid` by `session`, if any.
void ClearEnable(const GUID& controlGuid, TRACEHANDLE session, std::vector<ControlRequest>& requests);
// One enable as the registry holds it, to be put back as it was when the
// requests of a change could not be queued. Neither call allocates.
struct EnableSnapshot {
    bool Held = false;
    TRACEHANDLE Session = 0;
    uint32_t ClientContext = 0;
    uint32_t Flags = 0;
    uint8_t Level = 0;
};
EnableSnapshot SnapshotEnable(const GUID& controlGuid);
void RestoreEnable(const GUID& controlGuid, const EnableSnapshot& snapshot);
// Drops every enable that `session` holds (the session stops).
void ClearSessionEnables(TRACEHANDLE session, std::vector<ControlRequest>& requests);
// The same without telling the providers, and without the heap: for a stop
// whose disable requests found no memory.
void DropSessionEnables(TRACEHANDLE session);

// Used by the dispatcher around a callback: the registration's callback, or
// false when it is gone. EndCallback lets a waiting RemoveRegistration on.
bool BeginCallback(uint64_t key, WMIDPREQUEST& callback, void*& context);
void EndCallback(uint64_t key);

// Around fork(): the registry is consistent in the child, where no callback runs.
void LockRegistryForFork();
void UnlockRegistryAfterFork(bool inChild);

}  // namespace ksv_etw
