// A system call that a signal may interrupt before it did anything: made
// again until it is not interrupted. For the calls that report failure as -1
// with errno (open, read, pread, pwrite, flock, ...); what they return
// otherwise, a short transfer included, is the caller's to handle.
//
// Not for close(): on Linux the descriptor is gone even when close reports
// EINTR, and a second close could free a descriptor another thread was just
// given.
#pragma once

#include <errno.h>

namespace ksv_posix {

template <typename Call>
auto RetryOnInterrupt(Call call) -> decltype(call())
{
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR) {
            return result;
        }
    }
}

}  // namespace ksv_posix
