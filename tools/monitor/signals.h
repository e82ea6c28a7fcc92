// The signals that end the monitor: each of them ends it as Ctrl-C does,
// with a last report and nothing left behind.
#pragma once

namespace monitor {

// SIGINT, SIGTERM, SIGHUP (the terminal closed) and SIGQUIT set
// StopRequested; SIGPIPE (a reader of stdout that went) is ignored, so that
// a write to it fails instead of ending the process mid-report.
void CatchEndingSignals();

}  // namespace monitor
