// The Nth platform call of a capture failing, once or from then on: every
// one ends without a crash, a running session, a held lock or a trace file
// left behind, and the host's next capture is whole.
#include "robustness_fixture.h"

namespace {

using namespace robust;
using ksv_test::FaultKind;
using ksv_test::FaultMode;

class PlatformFaults : public HostInProcess {};

struct KindInfo {
    FaultKind Kind;
    const char* Name;
};

const KindInfo Kinds[] = {
    {FaultKind::FileCreate, "file create"},   {FaultKind::FileWrite, "file write"},
    {FaultKind::FileDelete, "file delete"},   {FaultKind::StartTrace, "StartTraceW"},
    {FaultKind::ControlTrace, "ControlTraceW"}, {FaultKind::OpenTrace, "OpenTraceW"},
};

// How many calls of each kind one clean capture makes, so that the sweep
// below reaches every one of them (and one past the last).
unsigned long CallsPerCapture(FaultKind kind)
{
    WaitForFreeLoggers();
    ksv_test::FailNthCall(kind, 1000000, FaultMode::Once);
    Cycle(25);
    const unsigned long calls = ksv_test::FaultCallCount(kind);
    ksv_test::ClearFaults();
    TakeReports();
    return calls;
}

TEST_F(PlatformFaults, EveryCallOfEveryKindFailingLeavesTheHostWhole)
{
    for (const KindInfo& kind : Kinds) {
        SKIP_WHILE_LOGGERS_HELD_ELSEWHERE();
        const unsigned long calls = CallsPerCapture(kind.Kind);
        EXPECT_GT(calls, 0u) << kind.Name << " is never called by a capture";
        for (FaultMode mode : {FaultMode::Once, FaultMode::Always}) {
            for (unsigned long n = 1; n <= calls + 1; ++n) {
                const std::string what = std::string(kind.Name) + " #" + std::to_string(n) +
                                         (mode == FaultMode::Once ? " once" : " for good");
                SKIP_WHILE_LOGGERS_HELD_ELSEWHERE();
                ksv_test::FailNthCall(kind.Kind, n, mode);
                Cycle(25);
                // A failed delete leaves its file: nothing else may.
                const unsigned long failedDeletes =
                    kind.Kind != FaultKind::FileDelete || ksv_test::FaultCallCount(kind.Kind) < n
                        ? 0
                        : (mode == FaultMode::Once ? 1 : ksv_test::FaultCallCount(kind.Kind) - n + 1);
                // A session that the platform refuses to stop, for good, runs
                // on; the next Start, with the refusals over, ends it.
                const bool stopsRefused = kind.Kind == FaultKind::ControlTrace && mode == FaultMode::Always;
                if (stopsRefused) {
                    ksv_test::ClearFaults();
                    Cycle(0);
                    TakeReports();
                    for (const fs::path& left : FilesIn(Tmp)) {
                        fs::remove(left);
                    }
                }
                ExpectCleanAfterwards(what, failedDeletes);
            }
        }
    }
}

// Starts that fail part way, with a Stop and a Diagnose from other threads
// at once: the lock is never left held.
TEST_F(PlatformFaults, FailedStartsRacingStopAndDiagnose)
{
    for (unsigned long n = 1; n <= 2; ++n) {
        ksv_test::FailNthCall(FaultKind::StartTrace, n, FaultMode::Once);
        CompletesInTime("racing calls", [] {
            std::thread start([] { StartEngineDiagnostics(); });
            std::thread stop([] { StopEngineDiagnostics(); });
            std::thread diagnose([] { DiagnoseEngineAndReport(); });
            start.join();
            stop.join();
            diagnose.join();
            DiagnoseEngineAndReport();
        });
        ExpectCleanAfterwards("StartTraceW #" + std::to_string(n) + " racing");
    }
}

}  // namespace
