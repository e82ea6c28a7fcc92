// A whole capture of the real kernel through the shared library, as a host
// makes one: an engine thread on a real buffer period with load beside it.
// The report must name the host's threads in context switches, devices and
// softirqs in ISR and DPC lines, and give periods of the engine's length.
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "support/host_fixture.h"
#include "support/kernel_tracing.h"
#include "platform/posix/etw/kernel/kernel_image_map.h"

namespace {

constexpr long PeriodNs = 1000000000L * 256 / 48000;  // 256 frames at 48 kHz

void AddNs(timespec& time, long ns)
{
    time.tv_nsec += ns;
    while (time.tv_nsec >= 1000000000L) {
        time.tv_nsec -= 1000000000L;
        ++time.tv_sec;
    }
}

// Datagrams to ourselves on loopback: network softirqs without a network.
// Returns how many came back (none where loopback is down, as in a fresh
// network namespace).
long LoopbackTraffic(const std::atomic<bool>& running)
{
    long received = 0;
    const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    // A private network namespace (unshare -n) starts with loopback down; in
    // the machine's own it is up already.
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(sender, SIOCGIFFLAGS, &loopback) == 0 && (loopback.ifr_flags & IFF_UP) == 0) {
        loopback.ifr_flags |= IFF_UP;
        ioctl(sender, SIOCSIFFLAGS, &loopback);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (receiver >= 0 && sender >= 0 && bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        char datagram[1024] = {};
        while (running.load()) {
            sendto(sender, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
            if (recv(receiver, datagram, sizeof datagram, MSG_DONTWAIT) > 0) {
                ++received;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    close(receiver);
    close(sender);
    return received;
}

class KernelCaptureTest : public HostFixture {
protected:
    kernel_test::RealKernelSource Real;
};

// Two threads handing a byte back and forth through pipes: a context switch
// or two per hand-over, as fast as the machine goes.
void PingPong(const std::atomic<bool>& running)
{
    int there[2];
    int back[2];
    if (pipe(there) != 0) {
        return;
    }
    if (pipe(back) != 0) {
        close(there[0]);
        close(there[1]);
        return;
    }
    std::thread partner([&] {
        char byte = 0;
        while (read(there[0], &byte, 1) == 1 && byte != 0) {
            if (write(back[1], &byte, 1) != 1) {
                break;
            }
        }
    });
    char byte = 1;
    while (running.load() && write(there[1], &byte, 1) == 1 && read(back[0], &byte, 1) == 1) {
    }
    byte = 0;
    if (write(there[1], &byte, 1) != 1) {
        close(there[1]);  // the partner's read ends
    }
    partner.join();
    for (int fd : {there[0], there[1], back[0], back[1]}) {
        close(fd);
    }
}

// A routine the kernel source has an image for: one it made up for an
// interrupt action, a vector or a softirq, or one in the kernel's text or a
// module (by the low 32 bits the report keeps, bounds included).
bool KnownRoutine(uint32_t routine, const std::vector<ksv_etw::KernelImage>& images)
{
    if (routine >= ksv_etw::IrqActionBase && routine < ksv_etw::SoftirqRoutine(ksv_etw::SoftirqCount)) {
        return true;
    }
    for (const ksv_etw::KernelImage& image : images) {
        const auto base = static_cast<uint32_t>(image.Base);
        if (routine >= base && routine - base <= static_cast<uint32_t>(image.Size)) {
            return true;
        }
    }
    return false;
}

// ISR, DPC and timer DPC lines: routine and whether a driver was named.
struct RoutineLines {
    long Named = 0;
    std::map<uint32_t, long> Unnamed;  // by routine
};

RoutineLines ReadRoutineLines(const std::string& report)
{
    RoutineLines lines;
    const std::regex line(R"((ISR|DPC|TIMERDPC): Duration=\d+ us, (Driver=[^,]*, Routine=[0-9a-f]{8}|Routine=0x([0-9a-f]{8}))\r)");
    for (auto it = std::sregex_iterator(report.begin(), report.end(), line); it != std::sregex_iterator(); ++it) {
        if ((*it)[3].matched) {
            ++lines.Unnamed[static_cast<uint32_t>(std::stoul((*it)[3], nullptr, 16))];
        } else {
            ++lines.Named;
        }
    }
    return lines;
}

}  // namespace

TEST_F(KernelCaptureTest, ReportNamesThreadsDevicesAndEnginePeriods)
{
    SKIP_WITHOUT_KERNEL_CAPTURE();
    Kestov.Name("Kernel Test Control");
    Kestov.Start();
    EXPECT_TRUE(fs::exists(kernel_test::InstanceOf(getpid())));

    std::atomic<bool> running{true};
    std::thread engine([&] {
        Kestov.Name("Kernel Test Engine");
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (int buffer = 0; buffer < 300; ++buffer) {  // 1.6 s
            AddNs(next, PeriodNs);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            Kestov.Log(1);
        }
    });
    std::thread load([&] {
        Kestov.Name("Kernel Test Load");
        const fs::path file = Tmp / "load.bin";
        while (running.load()) {
            std::FILE* out = std::fopen(file.c_str(), "wb");
            if (out != nullptr) {
                char block[8192] = {1};
                std::fwrite(block, 1, sizeof block, out);
                std::fflush(out);
                fsync(fileno(out));
                std::fclose(out);
            }
            volatile unsigned spin = 0;
            for (int i = 0; i < 200000; ++i) {
                spin = spin + static_cast<unsigned>(i);
            }
        }
    });
    long datagrams = 0;
    std::thread network([&] { datagrams = LoopbackTraffic(running); });
    engine.join();
    running.store(false);
    load.join();
    network.join();
    Kestov.Stop();
    EXPECT_TRUE(kernel_test::InstanceGoesAway(getpid())) << "the instance outlives the capture";
    Kestov.Diagnose();

    const std::vector<fs::path> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = Read(reports[0]);

    std::set<std::string> switchedThreads;
    const std::regex cswitch(R"(CSWITCH: tid=0x[0-9a-f]+ \(([^)]*)\) ran for)");
    for (auto it = std::sregex_iterator(report.begin(), report.end(), cswitch); it != std::sregex_iterator(); ++it) {
        switchedThreads.insert((*it)[1]);
    }
    EXPECT_EQ(switchedThreads.count("Kernel Test Engine"), 1u);
    EXPECT_EQ(switchedThreads.count("Kernel Test Load"), 1u);

    // Per-event lines: "ISR: Duration=3 us, Driver=virtio1-req.0, Routine=7f000000".
    std::map<std::string, std::set<std::string>> drivers;
    std::map<std::string, int> unnamed;
    const std::regex line(R"((ISR|DPC|TIMERDPC): Duration=\d+ us, (Driver=([^,]*), Routine=[0-9a-f]{8}|Routine=0x[0-9a-f]{8})\r)");
    for (auto it = std::sregex_iterator(report.begin(), report.end(), line); it != std::sregex_iterator(); ++it) {
        if ((*it)[3].matched) {
            drivers[(*it)[1]].insert((*it)[3]);
        } else {
            ++unnamed[(*it)[1]];
        }
    }
    EXPECT_EQ(unnamed["ISR"], 0) << "every ISR routine has an image";
    EXPECT_EQ(unnamed["DPC"], 0) << "every softirq has an image";
    EXPECT_EQ(drivers["ISR"].count("local_timer"), 1u);
    if (datagrams > 0) {
        EXPECT_EQ(drivers["DPC"].count("NET_RX"), 1u) << "loopback datagrams run the receive softirq";
    } else {
        std::printf("[ NOTE     ] loopback is down here: no receive softirq to look for\n");
    }
    EXPECT_EQ(drivers["DPC"].count("TIMER"), 1u);
    const bool deviceInterrupt = std::any_of(drivers["ISR"].begin(), drivers["ISR"].end(), [](const std::string& name) {
        return name != "local_timer" && name != "reschedule" && name != "call_function" &&
               name != "call_function_single" && name != "irq_work";
    });
    EXPECT_TRUE(deviceInterrupt) << "the fsyncs interrupt through a device's action";
    EXPECT_EQ(drivers["TIMERDPC"].count("vmlinux"), 1u) << "hrtimer callbacks lie in the kernel's text";

    // "*** VEXO Period was 5333333 ticks/5333 us/5.33 ms": ticks of the
    // nanosecond clock. Timer slack and preemption spread single periods;
    // the middle one is the engine's.
    std::vector<long> periods;
    const std::regex period(R"(\*\*\* VEXO Period was (\d+) ticks/)");
    for (auto it = std::sregex_iterator(report.begin(), report.end(), period); it != std::sregex_iterator(); ++it) {
        periods.push_back(std::stol((*it)[1]));
    }
    ASSERT_GT(periods.size(), 250u);
    std::sort(periods.begin(), periods.end());
    const long median = periods[periods.size() / 2];
    EXPECT_NEAR(static_cast<double>(median), static_cast<double>(PeriodNs), PeriodNs * 0.05);
}

// The kernel file keeps only its newest 10 MB: a capture that writes more
// loses its first buffers, the first image listing with them. Whatever
// stretch is kept, no routine whose image the kernel source knows may show
// by address.
TEST_F(KernelCaptureTest, WrappedKernelFileStillNamesEveryKnownRoutine)
{
    SKIP_WITHOUT_KERNEL_CAPTURE();
    const std::vector<ksv_etw::KernelImage> images = ksv_etw::ReadKernelImages();
    Kestov.Name("Kernel Test Control");
    Kestov.Start();

    std::atomic<bool> running{true};
    std::thread engine([&] {
        Kestov.Name("Kernel Test Engine");
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (running.load()) {
            AddNs(next, PeriodNs);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            Kestov.Log(1);
        }
    });
    std::vector<std::thread> load;
    for (int pair = 0; pair < 3; ++pair) {
        load.emplace_back([&] { PingPong(running); });
    }
    load.emplace_back([&] { LoopbackTraffic(running); });
    load.emplace_back([&] {
        const fs::path file = Tmp / "load.bin";
        while (running.load()) {
            if (std::FILE* out = std::fopen(file.c_str(), "wb")) {
                char block[8192] = {1};
                std::fwrite(block, 1, sizeof block, out);
                std::fflush(out);
                fsync(fileno(out));
                std::fclose(out);
            }
        }
    });

    // Every record takes 64 bytes or more: past 12 MB the file has wrapped.
    constexpr ULONG64 WrappedEvents = 12ull * 1024 * 1024 / 64;
    ksv_test::KernelSourceStatistics statistics{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ksv_test::GetKernelSourceStatistics(statistics);
    } while (statistics.EventsWritten < WrappedEvents && std::chrono::steady_clock::now() < deadline);
    // A little more, so that the kept stretch begins well inside the capture.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    running.store(false);
    engine.join();
    for (std::thread& thread : load) {
        thread.join();
    }
    Kestov.Stop();
    ksv_test::GetKernelSourceStatistics(statistics);
    Kestov.Diagnose();
    if (statistics.EventsWritten < WrappedEvents) {
        GTEST_SKIP() << "the kernel file did not wrap in 30 s: " << statistics.EventsWritten << " events written";
    }

    const std::vector<fs::path> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const RoutineLines lines = ReadRoutineLines(Read(reports[0]));
    EXPECT_GT(lines.Named, 0) << "the kept stretch has interrupts and softirqs";
    for (const auto& [routine, count] : lines.Unnamed) {
        EXPECT_FALSE(KnownRoutine(routine, images))
            << count << " lines show routine 0x" << std::hex << routine << " by address";
    }
}
