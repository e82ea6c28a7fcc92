// A whole capture of the real kernel through the shared library, as a host
// makes one: an engine thread on a real buffer period with load beside it.
// The report must name the host's threads in context switches, devices and
// softirqs in ISR and DPC lines, and give periods of the engine's length.
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include "e2e/host_fixture.h"
#include "kernel/kernel_tracing.h"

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
void LoopbackTraffic(const std::atomic<bool>& running)
{
    const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (receiver >= 0 && sender >= 0 && bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        char datagram[1024] = {};
        while (running.load()) {
            sendto(sender, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
            recv(receiver, datagram, sizeof datagram, MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    close(receiver);
    close(sender);
}

class KernelCaptureTest : public HostFixture {
protected:
    kernel_test::RealKernelSource Real;
};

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
    std::thread network([&] { LoopbackTraffic(running); });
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
    EXPECT_EQ(drivers["DPC"].count("NET_RX"), 1u) << "loopback datagrams run the receive softirq";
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
