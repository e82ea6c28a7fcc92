// The consumer's table of open traces, as the fork handlers need it.
#pragma once

namespace ksv_etw {

void LockTracesForFork();
void UnlockTracesAfterFork();

}  // namespace ksv_etw
