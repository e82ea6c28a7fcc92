// Disk and network load, and the kernel reader's CPU time, on POSIX.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/posix/retry_on_interrupt.h"
#include "tools/demo_load.h"

// Runs on a thread of its own from Start() until Stop() clears Running, which it looks at before
// each pass and each block.
void LoadRunner::Disk()
{
    Name("Load Disk");
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "kestov-demo-XXXXXX").string();
    // mkdtemp writes the name it made over the XXXXXX in place, so it needs the string's own
    // writable buffer. From here on `pattern` is the real folder, which the file path and the
    // final remove_all build on.
    if (mkdtemp(&pattern[0]) == nullptr) {
        std::fprintf(stderr, "demo_host: no temporary folder for the disk load\n");
        return;
    }
    const std::string file = pattern + "/load.bin";
    static char block[64 * 1024];
    while (Running.load()) {
        // At most 1 MB on disk: rewritten from the start, each block synced.
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            break;
        }
        // 16 blocks of 64 KB make the 1 MB. With Running tested before each block, Stop() waits
        // for little more than one write, its fsync and the short pause.
        for (int i = 0; i < 16 && Running.load(); ++i) {
            block[0] = static_cast<char>(i);
            // A short write counts as a failure too. It ends this pass only: the file is closed
            // and the next pass opens it afresh.
            if (write(fd, block, sizeof block) != static_cast<ssize_t>(sizeof block) || fsync(fd) != 0) {
                break;
            }
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::filesystem::remove_all(pattern, error);
}

void LoadRunner::Net()
{
    Name("Load Network");
    // One connection on 127.0.0.1 only, to a listener of our own.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so bind lets the system pick a free one. getsockname then writes the
    // chosen port back into `address`, which is what connect needs; `length` tells it the room
    // there is.
    socklen_t length = sizeof address;
    int client = -1;
    int server = -1;
    if (listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client >= 0 && connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // One thread can connect first and accept afterwards, because the kernel completes the
            // connection into the listener's queue of one.
            server = accept(listener, nullptr, nullptr);
        }
    }
    // `server` is set only after each earlier step has succeeded, so this one test covers them
    // all, and `client` is valid in the other branch.
    if (server < 0) {
        std::fprintf(stderr, "demo_host: no loopback connection for the network load\n");
    } else {
        static char chunk[16 * 1024];
        while (Running.load()) {
            // 16 KB each way per millisecond or so: bounded, loopback only.
            if (send(client, chunk, sizeof chunk, MSG_NOSIGNAL) <= 0) {
                break;
            }
            size_t received = 0;
            while (received < sizeof chunk) {
                // recv may hand over only part of what was sent, so the request shrinks by what
                // has come: after 10000 of 16384 bytes it asks for 6384.
                const ssize_t got = recv(server, chunk, sizeof chunk - received, 0);
                if (got <= 0) {
                    break;
                }
                received += static_cast<size_t>(got);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (server >= 0) {
        close(server);
    }
    if (client >= 0) {
        close(client);
    }
    if (listener >= 0) {
        close(listener);
    }
}

ReaderCpu KernelReaderCpu()
{
    // The reader thread is named "kestov-kernel". Its schedstat gives the
    // time it ran in nanoseconds; stat's utime and stime count whole clock
    // ticks (10 ms), which a thread that runs in short bursts seldom fills.
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "kestov-kernel") {
            continue;
        }
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long ranNs = 0;
        // A thread can end between the listing and this read; the extraction then fails and the
        // search goes on.
        if (!(schedstat >> ranNs)) {
            continue;
        }
        return ReaderCpu{true, static_cast<double>(ranNs) * 1e-9};
    }
    return ReaderCpu{false, 0};
}

bool ReadRegularFile(const std::filesystem::path& path, std::string& bytes)
{
    bytes.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    // The check is made on the open descriptor, not on the path, so the file tested is the very
    // file read below.
    bool read = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    char block[65536];
    while (read) {
        const ssize_t got = ksv_posix::RetryOnInterrupt([&] { return ::read(fd, block, sizeof block); });
        if (got <= 0) {
            // Zero is the end of the file and a success, so an empty file gives true with no
            // bytes. A negative result gives false, and `bytes` may then hold the part already
            // read.
            read = got == 0;
            break;
        }
        bytes.append(block, static_cast<size_t>(got));
    }
    close(fd);
    return read;
}
