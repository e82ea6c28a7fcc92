// What the tests that trace the real kernel share (the kernel's and the
// monitor's): whether this process may trace the kernel, and where its
// tracefs instance would be.
#pragma once

#include <gtest/gtest.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/test_interface.h"
#include "support/logger_held_elsewhere.h"

namespace kernel_test {

// Skips without the right to trace, or while another process holds the
// kernel logger (and, for a capture through the library, its session).
#define SKIP_WITHOUT_KERNEL_TRACING() SKIP_UNLESS_KERNEL_TRACING(false)
#define SKIP_WITHOUT_KERNEL_CAPTURE() SKIP_UNLESS_KERNEL_TRACING(true)
#define SKIP_UNLESS_KERNEL_TRACING(withPrivateSession)                                                                  \
    do {                                                                                                \
        if (ksv_test::KernelTracingStatus() != ERROR_SUCCESS) {                                         \
            GTEST_SKIP() << "kernel tracing is not available: run as root, or grant this user write "  \
                            "access to tracefs (/sys/kernel/tracing/instances)";                       \
        }                                                                                               \
        SKIP_WHILE_LOGGERS_HELD(withPrivateSession);                                                    \
    } while (0)

// The machine has one kernel logger and one session of each name: while
// another process's capture holds them, wait (other test programs capture
// too), and skip when they stay held.
inline bool KernelLoggerFree(bool withPrivateSession)
{
    return ksv_support::WaitUntilFreeElsewhere(withPrivateSession ? ksv_support::KernelLoggerAndPrivateSession
                                                                  : ksv_support::KernelLoggerOnly)
        .empty();
}

#define SKIP_WHILE_LOGGERS_HELD(withPrivateSession)                                                      \
    KSV_SKIP_WHILE_HELD_ELSEWHERE((withPrivateSession) ? ksv_support::KernelLoggerAndPrivateSession       \
                                                       : ksv_support::KernelLoggerOnly)

inline std::string TracefsRoot()
{
    for (const char* path : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
        struct statfs info;
        if (statfs(path, &info) == 0 && info.f_type == 0x74726163) {
            return path;
        }
    }
    return std::string();
}

// The instance a process with this id makes.
inline std::filesystem::path InstanceOf(pid_t pid)
{
    return std::filesystem::path(TracefsRoot()) / "instances" / ("kestov-" + std::to_string(pid));
}

// A stop keeps this process's instance, switched off, for its next start;
// the process's end removes it. For another process's instance: true once
// it is gone, false if it is still there after ten seconds; for ours, its
// removal is asked for first, as the end would.
inline bool InstanceGoesAway(pid_t pid)
{
    if (pid == getpid()) {
        ksv_test::ReleaseKernelInstance();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::filesystem::exists(InstanceOf(pid))) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A stop switches the instance off in the background: true once its
// tracing_on reads 0, false if it still reads otherwise after ten seconds.
inline bool InstanceSwitchedOff(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::ifstream file(InstanceOf(pid) / "tracing_on");
        std::string value;
        if (file >> value && value == "0") {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Kernel sessions of this test take the real kernel, whatever the
// environment says; the injected source again afterwards.
class RealKernelSource {
public:
    // As a new process would: no instance kept from an earlier test's stop.
    RealKernelSource()
    {
        ksv_test::ReleaseKernelInstance();
        ksv_test::UseInjectedKernelSource(false);
    }
    ~RealKernelSource() { ksv_test::UseInjectedKernelSource(true); }
};

}  // namespace kernel_test
