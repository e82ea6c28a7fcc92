// The facility at process exit and across fork().
//
// At exit this process's sessions are stopped so that their files are
// complete (no provider callbacks then: the providers' objects may be gone),
// and the facility thread ends. A forked child keeps none of its parent's
// sessions: it inherits their memory, not their threads.
#include <pthread.h>

#include <mutex>

#include "platform/posix/etw/facility/callback_dispatcher.h"
#include "platform/posix/etw/facility/consumer.h"
#include "platform/posix/etw/facility/controller.h"
#include "platform/posix/etw/kernel/instance_removal.h"
#include "platform/posix/etw/facility/provider_registry.h"
#include "platform/posix/etw/facility/thread_identity.h"

namespace ksv_etw {

namespace {

// The facility's locks are held across fork(), so that the child finds each
// of them free and what it guards consistent.
void PrepareFork()
{
    ControllerLock().lock();
    LockRegistryForFork();
    LockTracesForFork();
}

void ParentAfterFork()
{
    UnlockTracesAfterFork();
    UnlockRegistryAfterFork(false);
    ControllerLock().unlock();
}

void ChildAfterFork()
{
    ResetIdentityAfterFork();
    UnlockTracesAfterFork();
    UnlockRegistryAfterFork(true);
    ForgetSessionsAfterFork();
    ResetDispatcherAfterFork();
    ForgetInstanceRemovalAfterFork();
    ControllerLock().unlock();
}

struct FacilityLifetime {
    FacilityLifetime() { pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork); }
    ~FacilityLifetime()
    {
        ShutDownDispatcher();
        ShutDownSessions();
        FinishInstanceRemoval();
    }
};

FacilityLifetime Lifetime;

}  // namespace

}  // namespace ksv_etw
