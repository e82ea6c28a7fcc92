// Failures a test can make the platform report: the Nth call of one kind
// fails, once or from then on. Each hooked call site asks ShouldFail first
// and, when told so, fails as the platform would. Only the test build of
// the platform library arms them (test_hooks/fault_injection.cpp); the
// shipped one never fails a call on purpose (no_test_hooks.cpp).
#pragma once

#include "platform/posix/win_types.h"

namespace ksv_fault {

// The one list of kinds: the test interface names it as ksv_test::FaultKind.
enum Kind : unsigned {
    FileCreate,       // a trace file or the report file is created
    FileWrite,        // a buffer is written to a trace file
    FileDelete,       // DeleteFileW
    StartTrace,       // StartTraceW
    ControlTrace,     // ControlTraceW
    OpenTrace,        // OpenTraceW
    KernelInstanceSetUp,  // the kernel logger sets its tracefs instance up: it is found gone
    KernelPageLayout,     // the instance's ring page header is found described otherwise
    KernelPageLayoutGone, // the instance's ring page header is found gone: its instance went
    KindCount
};

// True when this call of `kind` is to fail. Lock-free; costs one relaxed
// load while nothing is armed.
bool ShouldFail(Kind kind);

}  // namespace ksv_fault
