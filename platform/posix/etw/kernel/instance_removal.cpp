#include "platform/posix/etw/kernel/instance_removal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <thread>

#include "platform/posix/etw/kernel/tracefs_instance.h"

namespace ksv_etw {

namespace {

// A file handed to the removal, as it was then.
struct HandedFile {
    int Fd;
    dev_t Device;
    ino_t Inode;
};

struct Removal {
    std::mutex Lock;
    std::thread Thread;
    // The running removal's files: a child forked meanwhile has copies of
    // those not closed yet, which would keep the instance (and the owner's
    // lock on it) from going for as long as the child lives.
    std::vector<HandedFile> Files;
    // False while Files is being changed (a join, which may take long, is
    // not a change).
    std::atomic<bool> FilesSteady{true};
    // And the one it opens itself, while it is open.
    std::atomic<int> Writing{-1};
};

// Never destroyed: the process's exit waits for the thread through it.
Removal& TheRemoval()
{
    static Removal* removal = new Removal;
    return *removal;
}

void CloseAndRemove(const std::string& path, const std::vector<int>& openFiles, std::atomic<int>* writing)
{
    for (int fd : openFiles) {
        close(fd);
    }
    if (!path.empty()) {
        RemoveInstanceDirectory(path, writing);
    }
}

}  // namespace

void RemoveInstanceInBackground(std::string path, std::vector<int> openFiles)
{
    Removal& removal = TheRemoval();
    std::lock_guard<std::mutex> lock(removal.Lock);
    if (removal.Thread.joinable()) {
        removal.Thread.join();
    }
    removal.FilesSteady.store(false);
    removal.Files.clear();
    try {
        for (int fd : openFiles) {
            struct stat status {};
            if (fstat(fd, &status) == 0) {
                removal.Files.push_back(HandedFile{fd, status.st_dev, status.st_ino});
            }
        }
        removal.FilesSteady.store(true);
        removal.Thread = std::thread(CloseAndRemove, path, openFiles, &removal.Writing);
    } catch (...) {
        removal.Files.clear();
        removal.FilesSteady.store(true);
        CloseAndRemove(path, openFiles, nullptr);
    }
}

void FinishInstanceRemoval()
{
    Removal& removal = TheRemoval();
    std::lock_guard<std::mutex> lock(removal.Lock);
    if (removal.Thread.joinable()) {
        removal.Thread.join();
    }
    removal.FilesSteady.store(false);
    removal.Files.clear();
    removal.FilesSteady.store(true);
}

void ForgetInstanceRemovalAfterFork()
{
    // A list that a parent's thread was changing at the fork is left
    // alone. A number whose file is no longer the one handed over was
    // closed by the parent before the fork and is someone else's now.
    Removal& removal = TheRemoval();
    if (removal.FilesSteady.load()) {
        for (const HandedFile& file : removal.Files) {
            struct stat status {};
            if (fstat(file.Fd, &status) == 0 && status.st_dev == file.Device && status.st_ino == file.Inode) {
                close(file.Fd);
            }
        }
    }
    const int writing = removal.Writing.exchange(-1);
    if (writing >= 0) {
        close(writing);
    }
    new (&removal.Lock) std::mutex();
    new (&removal.Thread) std::thread();
    new (&removal.Files) std::vector<HandedFile>();
    removal.FilesSteady.store(true);
}

}  // namespace ksv_etw
