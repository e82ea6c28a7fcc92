// A trace session that a test starts on a log file of its own and that stops
// itself at the end of its scope.
#pragma once

#include <string>

#include "platform/platform.h"
#include "support/session_properties.h"
#include "support/windows_path.h"

namespace ksv_support {

// The block that starts a session writing the file at the POSIX path `logFile`.
inline SessionProperties MakeBlock(const std::string& logFile, const SessionSettings& settings = {})
{
    return SessionProperties::ForLogFile(WindowsPath(logFile), settings);
}

// A started session, stopped at the end of the scope unless stopped before.
class TraceSession {
public:
    TraceSession(const std::u16string& name, const std::string& logFile, const SessionSettings& settings = {})
        : Block(MakeBlock(logFile, settings))
    {
        Status = StartTraceW(&Handle, name.c_str(), Block.Properties());
    }
    ~TraceSession() { Stop(); }
    TraceSession(const TraceSession&) = delete;
    TraceSession& operator=(const TraceSession&) = delete;

    ULONG Stop()
    {
        if (Handle == 0) {
            return ERROR_SUCCESS;
        }
        const ULONG result = ControlTraceW(Handle, nullptr, Block.Properties(), EVENT_TRACE_CONTROL_STOP);
        Handle = 0;
        return result;
    }
    ULONG Flush() { return ControlTraceW(Handle, nullptr, Block.Properties(), EVENT_TRACE_CONTROL_FLUSH); }

    SessionProperties Block;
    TRACEHANDLE Handle = 0;
    ULONG Status = ERROR_SUCCESS;
};

}  // namespace ksv_support
