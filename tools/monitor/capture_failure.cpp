/*
 * Puts a failed capture into words for the user. The causes of a missing kernel session are tried
 * in turn, and the first that applies gives the text. Free space is a separate matter: its text is
 * built on the byte count, so a failed query reads as 0.0 MB.
 */
#include "capture_failure.h"

#include <sys/statvfs.h>

#include <cstdio>

#include "logger_holder.h"
#include "tracing_access.h"

namespace monitor {

std::string WhyNoKernelSession()
{
    if (!KernelTracingAllowed()) {
        return "kernel tracing is not allowed for this user, and without it the library records nothing, not "
               "even the server's cycles: no report can be written. Run as root, or as a member of the tracing group "
               "(sudo kestov-setup-tracing; kestov-setup-tracing --check says what is missing)";
    }
    // The right to trace is settled by now, so what remains is a holder with a known process, one
    // without, or none.
    const LoggerHolder holder = FindLoggerHolder();
    if (holder.Held && holder.Pid > 0) {
        return "another program holds the kernel logger: pid " + std::to_string(holder.Pid) + " (" +
               holder.Command + "). Only one capture of the kernel runs on a machine; the monitor tries again "
               "every few seconds";
    }
    if (holder.Held) {
        return "another program holds the kernel logger (a process this user cannot see). Only one capture of "
               "the kernel runs on a machine; the monitor tries again every few seconds";
    }
    return "the kernel session did not start (tracefs refused it); the monitor tries again every few seconds";
}

uint64_t FreeBytes(const std::string& folder)
{
    struct statvfs disk{};
    if (statvfs(folder.c_str(), &disk) != 0) {
        return 0;
    }
    // f_bavail leaves out blocks kept for root and counts in units of f_frsize.
    return static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize;
}

std::string SpaceText(const std::string& folder)
{
    char text[64];
    // Decimal megabytes: 12345678 bytes read as 12.3 MB.
    std::snprintf(text, sizeof text, "%.1f MB free on its disk", static_cast<double>(FreeBytes(folder)) / 1e6);
    return text;
}

}  // namespace monitor
