// A tracefs instance of this process's own: a private ring buffer with its
// own events, clock and switches, so that the kernel logger never touches
// the global buffer or another tool's settings.
//
// Instances are named "kestov-<pid>". One left by a process that died
// without stopping (SIGKILL, a crash) is found by that name and removed the
// next time any process starts one.
#pragma once

#include <cstdint>
#include <string>

#include "platform/posix/win_types.h"

namespace ksv_etw {

constexpr const char* TracefsInstancePrefix = "kestov-";

// The tracefs mount point: /sys/kernel/tracing or /sys/kernel/debug/tracing.
// When neither is mounted and the process may mount, tracefs is mounted at
// the first. Empty when there is none.
std::string FindTracefs();

// Instances named by our prefix whose process no longer exists are removed.
// Returns how many were removed.
int RemoveStaleInstances(const std::string& tracefs);

class TracefsInstance {
public:
    TracefsInstance() = default;
    TracefsInstance(const TracefsInstance&) = delete;
    TracefsInstance& operator=(const TracefsInstance&) = delete;
    ~TracefsInstance() { Remove(); }

    // Makes the instance for this process: ERROR_SUCCESS, ERROR_ACCESS_DENIED
    // when the kernel may not be traced, ERROR_ALREADY_EXISTS when it exists.
    ULONG Create(const std::string& tracefs);
    // Tracing off and the instance removed; harmless when there is none.
    void Remove();
    // In a forked child: the instance is the parent's, never ours to remove.
    void Forget() { Path.clear(); }
    // The instance's directory, for the caller to remove; none is left here.
    std::string Release()
    {
        std::string path;
        path.swap(Path);
        return path;
    }

    bool Exists() const { return !Path.empty(); }
    const std::string& Directory() const { return Path; }

    // Writes `value` into the instance's file `relative` (e.g. "trace_clock").
    bool Write(const char* relative, const std::string& value) const;

private:
    std::string Path;
};

// Tracing off and the instance directory at `path` removed; true when it is
// gone. Takes the kernel a while: see instance_removal.h.
bool RemoveInstanceDirectory(const std::string& path);

// The name of this process's instance.
std::string InstanceName(uint32_t processId);

}  // namespace ksv_etw
