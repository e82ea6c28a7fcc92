// The kernel logger exists once per machine: a session held by another
// process blocks this one's until that process dies, however it dies.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "etw_test_support.h"

extern char** environ;

namespace {

using namespace etw_test;

const char HolderVariable[] = "KESTOV_ETW_HOLD_KERNEL_LOGGER";

// When this test program is started as the holder, it takes the kernel
// logger on the named file, says "ready" and waits to be killed; it never
// reaches the tests.
const bool HolderRan = [] {
    const char* file = std::getenv(HolderVariable);
    if (file == nullptr) {
        return false;
    }
    PropertyBlock block = MakeBlock(file);
    TRACEHANDLE handle = 0;
    const ULONG status = StartTraceW(&handle, KERNEL_LOGGER_NAMEW, block.Properties());
    std::printf(status == ERROR_SUCCESS ? "ready\n" : "failed %lu\n", static_cast<unsigned long>(status));
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}();

class HolderProcess {
public:
    explicit HolderProcess(const std::string& file)
    {
        int output[2];
        if (pipe(output) != 0) {
            return;
        }
        const std::string variable = std::string(HolderVariable) + "=" + file;
        std::vector<char*> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            environment.push_back(*entry);
        }
        environment.push_back(const_cast<char*>(variable.c_str()));
        environment.push_back(nullptr);
        char self[] = "/proc/self/exe";
        char* arguments[] = {self, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        if (posix_spawn(&Pid, self, &actions, nullptr, arguments, environment.data()) != 0) {
            Pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(output[1]);
        Output = output[0];
    }
    ~HolderProcess()
    {
        Kill();
        if (Output >= 0) {
            close(Output);
        }
    }

    std::string ReadLine()
    {
        std::string line;
        char c = 0;
        while (read(Output, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        return line;
    }

    void Kill()
    {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            int status = 0;
            waitpid(Pid, &status, 0);
            Pid = -1;
        }
    }

private:
    pid_t Pid = -1;
    int Output = -1;
};

TEST(EtwCrossProcess, KernelLoggerOfAnotherProcessBlocksUntilItIsKilled)
{
    ASSERT_FALSE(HolderRan);
    TempDir dir;
    HolderProcess holder(dir / "held.etl");
    ASSERT_EQ(holder.ReadLine(), "ready");

    {
        Session refused(KERNEL_LOGGER_NAMEW, dir / "mine.etl");
        EXPECT_EQ(refused.Status, static_cast<ULONG>(ERROR_ALREADY_EXISTS));
        EXPECT_FALSE(std::filesystem::exists(dir / "mine.etl"));
    }
    // The other process's session can be neither stopped nor fed from here.
    PropertyBlock block = MakeBlock(dir / "x.etl");
    EXPECT_EQ(ControlTraceW(0, KERNEL_LOGGER_NAMEW, block.Properties(), EVENT_TRACE_CONTROL_STOP),
              static_cast<ULONG>(ERROR_ACCESS_DENIED));
    ksv_test::KernelEvent event{};
    EXPECT_EQ(ksv_test::InjectKernelEvent(event), static_cast<ULONG>(ERROR_WMI_INSTANCE_NOT_FOUND));

    holder.Kill();
    Session mine(KERNEL_LOGGER_NAMEW, dir / "mine.etl");
    EXPECT_EQ(mine.Status, static_cast<ULONG>(ERROR_SUCCESS));

    // The killed holder's file was never closed; its header still reads.
    const ReadResult held = ReadTraces({dir / "held.etl"});
    EXPECT_EQ(held.OpenStatus, static_cast<ULONG>(ERROR_SUCCESS));
    ASSERT_EQ(held.Events.size(), 1u);
    EXPECT_TRUE(held.Events[0].IsLogfileHeader());
    EXPECT_EQ(held.Events[0].LogfileHeader().EndTime.QuadPart, 0);
}

}  // namespace
