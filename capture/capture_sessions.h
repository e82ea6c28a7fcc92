// The two trace sessions of a capture: the kernel logger and the private
// session that receives the host's markers, each writing a circular file.
#pragma once

#include "platform/platform.h"

constexpr ULONG PrivatePropertiesSize = 2168;  // header, logger name, log-file name
constexpr ULONG KernelPropertiesSize = 2200;   // the same and the flag extension
constexpr ULONG LoggerNameOffset = 120;
constexpr ULONG LogFileNameOffset = 1144;
constexpr ULONG FlagExtensionOffset = 2168;
constexpr ULONG PropertyNameUnits = 512;

class CaptureSessions {
public:
    CaptureSessions();
    ~CaptureSessions() = default;
    CaptureSessions(const CaptureSessions&) = delete;
    CaptureSessions& operator=(const CaptureSessions&) = delete;

    // Both caller buffers hold 260 units and receive the two trace paths.
    ULONG StartSessions(WCHAR* kernelPath, WCHAR* privatePath);
    ULONG StopSessions();
    ULONG MakeTraceFileNames();

    // True when `path` names a trace file that a session of this capture
    // created and the name still leads to that very file: only such a file
    // is read back or deleted, never what another host or user put there.
    bool IsOwnTraceFile(LPCWSTR path) const;
    // Deletes those of the two paths that are this capture's own trace
    // files, and forgets them.
    void DeleteOwnTraceFiles(LPCWSTR kernelPath, LPCWSTR privatePath);

    alignas(8) BYTE KernelProperties[KernelPropertiesSize];
    WCHAR* KernelLoggerName;
    WCHAR* KernelLogFileName;
    ULONG* KernelFlagExtension;
    EVENT_TRACE_PROPERTIES* KernelPropertiesHeader;
    TRACEHANDLE KernelHandle;
    alignas(8) BYTE PrivateProperties[PrivatePropertiesSize];
    WCHAR* PrivateLoggerName;
    WCHAR* PrivateLogFileName;
    EVENT_TRACE_PROPERTIES* PrivatePropertiesHeader;
    TRACEHANDLE PrivateHandle;

private:
    // The files that the sessions of this capture created, noted when each
    // session started; kept past StopSessions, for the analysis and the
    // deletion.
    struct OwnTraceFile {
        bool Noted;
        OwnFileIdentity Identity;
    };
    OwnTraceFile KernelFile{};
    OwnTraceFile PrivateFile{};

    void ClearBlocks();
    // Forgets the handles of the sessions that stopped, and the property
    // blocks once both did.
    void ForgetStopped(bool privateStopped, bool kernelStopped);
};

// The one pair of sessions of the process (built with the static objects).
extern CaptureSessions Sessions;
