#include "platform/posix/etw/kernel/instance_removal.h"

#include <unistd.h>

#include <mutex>
#include <new>
#include <thread>

#include "platform/posix/etw/kernel/instance_files_in_child.h"
#include "platform/posix/etw/kernel/tracefs_instance.h"

namespace ksv_etw {

namespace {

struct Removal {
    // Lock order (facility/README.md): after the kernel source's Start/Stop
    // lock; nothing is taken under it. The removal thread, joined under it,
    // takes no lock.
    std::mutex Lock;
    std::thread Thread;
};

// Never destroyed: the process's exit waits for the thread through it.
Removal& TheRemoval()
{
    static Removal* removal = new Removal;
    return *removal;
}

void CloseAndRemove(const std::string& path, const std::vector<int>& openFiles)
{
    for (int fd : openFiles) {
        close(fd);
    }
    if (!path.empty()) {
        RemoveInstanceDirectory(path);
    }
}

// Runs `work` on the background thread once the last work there is done;
// on this thread when none can be started.
template <typename Work>
void InBackground(Work work)
{
    Removal& removal = TheRemoval();
    std::lock_guard<std::mutex> lock(removal.Lock);
    if (removal.Thread.joinable()) {
        removal.Thread.join();
    }
    try {
        removal.Thread = std::thread(work);
    } catch (...) {
        work();
    }
}

}  // namespace

void RemoveInstanceInBackground(std::string path, std::vector<int> openFiles)
{
    InBackground([path, openFiles] { CloseAndRemove(path, openFiles); });
}

void SwitchTracingOffInBackground(std::string path)
{
    InBackground([path] { SwitchTracingOff(path); });
}

void FinishInstanceRemoval()
{
    Removal& removal = TheRemoval();
    std::lock_guard<std::mutex> lock(removal.Lock);
    if (removal.Thread.joinable()) {
        removal.Thread.join();
    }
}

void ForgetInstanceRemovalAfterFork()
{
    // The removal's files, whichever of them the parent's thread had not
    // closed yet or was just opening, and the running capture's.
    CloseInheritedInstanceFiles();
    // The lock may have been held by a parent's thread at the fork.
    Removal& removal = TheRemoval();
    new (&removal.Lock) std::mutex();
    new (&removal.Thread) std::thread();
}

}  // namespace ksv_etw
