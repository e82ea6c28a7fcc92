// Trace session names are the machine's (one set per network namespace):
// while another process, say another suite's capture, holds the kernel
// logger, a test that starts it waits, and skips naming that process when
// it stays held. A name this process holds itself is never "elsewhere": a
// session of ours left running, or a start of ours that failed, still
// fails the test.
#pragma once

#include <string>
#include <vector>

namespace ksv_support {

// The names a capture through the library takes.
extern const std::vector<std::u16string> KernelLoggerOnly;
extern const std::vector<std::u16string> KernelLoggerAndPrivateSession;

// Who, other than this process, holds one of `sessions` now ("process 123
// (kernel_logger_h) holds \"NT Kernel Logger\""); empty when none is.
std::string HeldElsewhere(const std::vector<std::u16string>& sessions = KernelLoggerOnly);

// Waits up to `seconds` while another process holds one of `sessions`:
// empty once none is, else who still holds one.
std::string WaitUntilFreeElsewhere(const std::vector<std::u16string>& sessions = KernelLoggerOnly,
                                   double seconds = 20);

}  // namespace ksv_support

// In a test or a fixture's SetUp (GoogleTest's), before it starts the kernel logger (or,
// given KernelLoggerAndPrivateSession, a capture through the library).
#define KSV_SKIP_WHILE_HELD_ELSEWHERE(...)                                                  \
    do {                                                                                    \
        const std::string ksvHolder = ksv_support::WaitUntilFreeElsewhere(__VA_ARGS__);     \
        if (!ksvHolder.empty()) {                                                           \
            GTEST_SKIP() << "the trace session stayed taken by another process: " << ksvHolder; \
        }                                                                                   \
    } while (0)
