// The machine's event tracing sessions and the rights to control them, as the
// Windows capture tests see them.
#pragma once

#include <windows.h>
#include <wmistr.h>
#include <evntrace.h>

#include <string>
#include <vector>

#include "support/session_properties.h"
#include "windows_files.h"

namespace windows_test {

const wchar_t KernelSessionName[] = L"NT Kernel Logger";
const wchar_t PrivateSessionName[] = L"Marlowen Kestov Logger";

struct SessionQuery {
    ULONG Status;         // of QueryTraceW: ERROR_SUCCESS while the session runs
    std::wstring LogFile;  // the file it writes, while it runs
};

inline SessionQuery QuerySession(const wchar_t* name)
{
    ksv_support::SessionProperties block = ksv_support::SessionProperties::ForControl();
    SessionQuery result;
    result.Status = QueryTraceW(0, name, block.Properties());
    if (result.Status == ERROR_SUCCESS) {
        result.LogFile = block.LogFile();
        // In case the facility gives the name in its NT form.
        if (result.LogFile.compare(0, 4, L"\\??\\") == 0) {
            result.LogFile.erase(0, 4);
        }
    }
    return result;
}

inline bool Elevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    const bool known = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) != 0;
    CloseHandle(token);
    return known && elevation.TokenIsElevated != 0;
}

// Whether this process's token holds the group enabled (not deny-only).
inline bool InGroup(WELL_KNOWN_SID_TYPE group)
{
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(sid);
    BOOL member = FALSE;
    return CreateWellKnownSid(group, nullptr, sid, &size) && CheckTokenMembership(nullptr, sid, &member) &&
           member;
}

// Why a capture with the real kernel logger cannot be made from this process;
// empty when it can.
inline std::string WhyNoRealCapture()
{
    if (UnderWine()) {
        return "Wine's event tracing is a stub: it writes no trace file and replays none; "
               "this test needs a Windows machine";
    }
    if (!Elevated()) {
        return "not elevated: the kernel logger needs an administrator; run the tests from an elevated prompt";
    }
    if (QuerySession(KernelSessionName).Status == ERROR_SUCCESS) {
        return "another controller holds the NT Kernel Logger";
    }
    if (QuerySession(PrivateSessionName).Status == ERROR_SUCCESS) {
        return "another Kestov capture is running on this machine";
    }
    return std::string();
}

}  // namespace windows_test
