// A tracefs instance of this process's own: a private ring buffer with its
// own events, clock and switches, so that the kernel logger never touches
// the global buffer or another tool's settings.
//
// Instances are named "kestov-<pid>" ("kestov-<pid>-<n>" when a live
// process of another PID namespace has that name). The owner holds an flock
// on the instance's tracing_on; an instance whose lock is free was left by
// a process that died without stopping (SIGKILL, a crash), and is removed
// the next time any process starts one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/win_types.h"

namespace ksv_etw {

constexpr const char* TracefsInstancePrefix = "kestov-";
constexpr long TracefsMagic = 0x74726163;  // "trac", the tracefs superblock's f_type

// The tracefs mount point: /sys/kernel/tracing or /sys/kernel/debug/tracing.
// When neither is mounted and the process may mount, tracefs is mounted at
// the first. Empty when there is none.
std::string FindTracefs();

// Instances named by our prefix whose owner's lock is free and none of
// whose files is open (whatever process ids are visible here) are removed; nothing is written to any. Returns how many.
int RemoveStaleInstances(const std::string& tracefs);

class TracefsInstance {
public:
    TracefsInstance() = default;
    TracefsInstance(const TracefsInstance&) = delete;
    TracefsInstance& operator=(const TracefsInstance&) = delete;
    ~TracefsInstance() { Remove(); }

    // Makes the instance for this process and takes its lock: ERROR_SUCCESS,
    // ERROR_ACCESS_DENIED when the kernel may not be traced,
    // ERROR_ALREADY_EXISTS when every name is held by a live owner,
    // ERROR_BUSY when other processes' removals kept taking the new one.
    ULONG Create(const std::string& tracefs);
    // Tracing off and the instance removed; harmless when there is none.
    void Remove();
    // In a forked child: the instance is the parent's, never ours to remove.
    // `alreadyClosed`: the lock's descriptor went at the fork.
    void Forget(bool alreadyClosed);
    // The instance's directory, for the caller to remove, with the lock's
    // descriptor added to `openFiles` (to be closed before the removal, as
    // the directory cannot go while it is open); none is left here.
    std::string Release(std::vector<int>& openFiles);

    bool Exists() const { return !Path.empty(); }
    const std::string& Directory() const { return Path; }

    // Writes `value` into the instance's file `relative` (e.g. "trace_clock"):
    // 0, or the errno (ENOENT or ENODEV: the instance is gone or going).
    int Write(const char* relative, const std::string& value) const;

private:
    void ReleaseLock();

    std::string Path;
    int LockFd = -1;
};

// Tracing off in the instance at `path` (its ring keeps what it holds).
void SwitchTracingOff(const std::string& path);

// Tracing off and the instance directory at `path` removed; true when it is
// gone. Takes the kernel a while: see instance_removal.h.
bool RemoveInstanceDirectory(const std::string& path);

// The name of this process's instance.
std::string InstanceName(uint32_t processId);

}  // namespace ksv_etw
