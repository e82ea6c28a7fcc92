// Machine-wide ownership of a session name: an abstract UNIX socket bound
// to "\0kestov-etw/<name>". The kernel releases the name when the owning
// process closes the socket or dies, so a crashed controller leaves nothing
// stale behind.
#pragma once

#include <string>

#include "platform/posix/win_types.h"

namespace ksv_etw {

class SessionNameLock {
public:
    SessionNameLock() = default;
    ~SessionNameLock();
    SessionNameLock(const SessionNameLock&) = delete;
    SessionNameLock& operator=(const SessionNameLock&) = delete;

    // ERROR_SUCCESS, ERROR_ALREADY_EXISTS (held anywhere on the machine, this
    // process included) or ERROR_NO_SYSTEM_RESOURCES.
    ULONG Acquire(const std::u16string& sessionName);
    // Also right for a forked child's inherited copy: the parent's
    // descriptor keeps the name bound.
    void Release();
    bool Held() const { return Socket >= 0; }

    // Whether some process holds the name right now.
    static bool IsHeldAnywhere(const std::u16string& sessionName);

private:
    int Socket = -1;
};

}  // namespace ksv_etw
