// Removing a tracefs instance keeps the kernel busy for tens to hundreds of
// milliseconds (it waits for grace periods before it frees the ring
// buffers), holding a lock of tracefs that closing an instance's file and
// switching its tracing off or on wait for too, whichever process's
// instance it is; and nothing of a capture depends on it once the
// instance's events are read. So a stop hands the switch-off, and a removal,
// to a thread of its own and returns; the next start of this process, and
// the process's exit, wait for it (one such thread at a time, so that a
// switch-off never lands after the next start's switch-on).
#pragma once

#include <string>
#include <vector>

namespace ksv_etw {

// Closes `openFiles` (the instance's, which keep it from going) and removes
// the instance at `path` in the background (at once, on this thread, when no
// thread can be started). A removal still running is waited for first.
void RemoveInstanceInBackground(std::string path, std::vector<int> openFiles);

// Switches the instance at `path` off (tracing_on 0) in the background. The
// caller's files of it stay open.
void SwitchTracingOffInBackground(std::string path);

// Returns once no removal or switch-off is running.
void FinishInstanceRemoval();

// In a forked child: the parent's removal thread is not ours, and the
// parent's instance files are closed (instance_files_in_child.h).
void ForgetInstanceRemovalAfterFork();

}  // namespace ksv_etw
