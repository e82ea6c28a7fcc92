// Work the demo host can run beside its engine so that interrupts, softirqs
// and context switches show in the report: spinning CPU threads, file
// writes forced to the disk, and TCP traffic on the loopback interface.
// Everything stops with Stop(), and the disk load writes one bounded file in
// a temporary folder that it removes.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

struct LoadKinds {
    bool Cpu;
    bool Disk;
    bool Net;
};


class LoadRunner {
public:
    using NameThread = void (*)(const char*);
    LoadRunner(const LoadKinds& kinds, NameThread name) : Kinds(kinds), Name(name) {}
    ~LoadRunner() { Stop(); }
    LoadRunner(const LoadRunner&) = delete;
    LoadRunner& operator=(const LoadRunner&) = delete;

    // Starts the threads; prints what a kind could not do.
    void Start();
    void Stop();

private:
    void Cpu();
    void Disk();
    void Net();

    LoadKinds Kinds;
    NameThread Name;
    std::atomic<bool> Running{false};
    std::vector<std::thread> Threads;
};

// CPU time of the tracing facility's kernel reader thread so far, where the
// platform has one.
struct ReaderCpu {
    bool Found;
    double CpuSeconds;
};
ReaderCpu KernelReaderCpu();

// The report's tally ("There were N thread events, M ISR/DPC events, ...")
// says no kernel event was recorded.
bool KernelEventsMissing(const std::string& tally);

// The bytes of the regular file at `path`, opened without following a link
// at the name and without waiting on whatever stands there by then (a FIFO
// put in the report's place after the folder was listed). False when it is
// no regular file or cannot be read.
bool ReadRegularFile(const std::filesystem::path& path, std::string& bytes);
