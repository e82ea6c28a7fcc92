// Thread and process ids for event stamps, cached so that an event costs no
// system call. A forked child refreshes both (see facility_lifetime.cpp).
#pragma once

#include <atomic>
#include <cstdint>

namespace ksv_etw {

// __thread rather than thread_local: a plain TLS word needs no init wrapper,
// and the initial-exec model reaches it without a call.
extern __thread uint32_t CachedThreadId __attribute__((tls_model("initial-exec")));
extern std::atomic<uint32_t> CachedProcessId;

uint32_t FetchThreadId();
uint32_t FetchProcessId();

inline uint32_t CurrentThreadId()
{
    const uint32_t id = CachedThreadId;
    return __builtin_expect(id != 0, 1) ? id : FetchThreadId();
}

inline uint32_t CurrentProcessId()
{
    const uint32_t id = CachedProcessId.load(std::memory_order_relaxed);
    return __builtin_expect(id != 0, 1) ? id : FetchProcessId();
}

// In a forked child: the ids of the parent no longer hold.
void ResetIdentityAfterFork();

}  // namespace ksv_etw
