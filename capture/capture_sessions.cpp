#include "capture/capture_sessions.h"

#include <cstring>

#include "capture/trace_guids.h"
#include "capture/unique_temp_name.h"

namespace {

constexpr ULONG TracePathUnits = 260;  // the caller's buffers
constexpr ULONG KernelGroupMask0 = 0x00000307;  // process, thread, image, disk I/O, disk file names
constexpr ULONG KernelGroupMask1 = 0x00004084;  // context switches, DPCs, interrupts
// Flag extension form: its offset in the low 16 bits, its length in 32-bit
// words in the next byte, EVENT_TRACE_FLAG_EXTENSION in the top byte.
constexpr ULONG KernelEnableFlags = 0x80000000u | (2u << 16) | FlagExtensionOffset;

const WCHAR PrivateLoggerNameText[] = KSV_W("Marlowen Kestov Logger");

void WriteHeaderFields(EVENT_TRACE_PROPERTIES* header, ULONG size, const GUID& guid)
{
    header->Wnode.BufferSize = size;
    header->Wnode.Flags = WNODE_FLAG_TRACED_GUID;
    header->Wnode.Guid = guid;
    header->Wnode.ClientContext = 1;  // performance-counter clock
    header->LoggerNameOffset = LoggerNameOffset;
    header->LogFileNameOffset = LogFileNameOffset;
}

void WriteBufferSettings(EVENT_TRACE_PROPERTIES* header, ULONG minimum, ULONG maximum)
{
    header->BufferSize = 64;
    header->MinimumBuffers = minimum;
    header->MaximumBuffers = maximum;
    header->MaximumFileSize = 10;
    header->LogFileMode = EVENT_TRACE_FILE_MODE_CIRCULAR;
}

// Stops one session; a refusal other than "not running" is tried once more,
// since a session left running would keep its name, and every later capture
// of the process would fail to start.
bool StopSession(TRACEHANDLE handle, LPCWSTR name, EVENT_TRACE_PROPERTIES* header)
{
    if (handle == 0) {
        return true;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ULONG status = ControlTraceW(handle, name, header, EVENT_TRACE_CONTROL_STOP);
        if (status == ERROR_SUCCESS || status == ERROR_WMI_INSTANCE_NOT_FOUND) {
            return true;
        }
    }
    return false;
}

}  // namespace

CaptureSessions::CaptureSessions()
{
    ClearBlocks();
    KernelPropertiesHeader = reinterpret_cast<EVENT_TRACE_PROPERTIES*>(KernelProperties);
    KernelLoggerName = reinterpret_cast<WCHAR*>(KernelProperties + LoggerNameOffset);
    KernelLogFileName = reinterpret_cast<WCHAR*>(KernelProperties + LogFileNameOffset);
    KernelFlagExtension = reinterpret_cast<ULONG*>(KernelProperties + FlagExtensionOffset);
    PrivatePropertiesHeader = reinterpret_cast<EVENT_TRACE_PROPERTIES*>(PrivateProperties);
    PrivateLoggerName = reinterpret_cast<WCHAR*>(PrivateProperties + LoggerNameOffset);
    PrivateLogFileName = reinterpret_cast<WCHAR*>(PrivateProperties + LogFileNameOffset);
}

void CaptureSessions::ClearBlocks()
{
    std::memset(KernelProperties, 0, sizeof(KernelProperties));
    std::memset(PrivateProperties, 0, sizeof(PrivateProperties));
    KernelHandle = 0;
    PrivateHandle = 0;
}

ULONG CaptureSessions::MakeTraceFileNames()
{
    // The host directory, backslash included.
    WCHAR directory[TracePathUnits] = {};
    const DWORD length = GetModuleFileNameW(nullptr, directory, TracePathUnits);
    if (length == 0 || length >= TracePathUnits) {
        return 0;
    }
    WCHAR* lastSeparator = nullptr;
    for (WCHAR* p = directory; *p != 0; ++p) {
        if (*p == KSV_W('\\')) {
            lastSeparator = p;
        }
    }
    if (lastSeparator == nullptr) {
        return 0;
    }
    lastSeparator[1] = 0;

    // A trace path must fit the caller's buffers with ".etl" and the terminator.
    WCHAR name[TracePathUnits] = {};
    if (!MakeUniqueTempName(directory, KSV_W("KestovK"), name, TracePathUnits - 4) ||
        !WideCopy(KernelLogFileName, PropertyNameUnits, name) ||
        !WideAppend(KernelLogFileName, PropertyNameUnits, KSV_W(".etl"))) {
        return 0;
    }
    if (!MakeUniqueTempName(directory, KSV_W("KestovU"), name, TracePathUnits - 4) ||
        !WideCopy(PrivateLogFileName, PropertyNameUnits, name) ||
        !WideAppend(PrivateLogFileName, PropertyNameUnits, KSV_W(".etl"))) {
        return 0;
    }
    return 1;
}

ULONG CaptureSessions::StartSessions(WCHAR* kernelPath, WCHAR* privatePath)
{
    // Sessions that an earlier Stop could not end are ended first: their
    // handles and blocks were kept for this.
    if (!StopSession(PrivateHandle, PrivateLoggerName, PrivatePropertiesHeader) ||
        !StopSession(KernelHandle, KernelLoggerName, KernelPropertiesHeader)) {
        return 0;
    }
    ClearBlocks();
    KernelFile = OwnTraceFile{};
    PrivateFile = OwnTraceFile{};
    WriteHeaderFields(KernelPropertiesHeader, KernelPropertiesSize, KernelTraceControlGuid);
    WriteHeaderFields(PrivatePropertiesHeader, PrivatePropertiesSize, DiagnosticProviderGuid);
    WideCopy(KernelLoggerName, PropertyNameUnits, KERNEL_LOGGER_NAMEW);
    WideCopy(PrivateLoggerName, PropertyNameUnits, PrivateLoggerNameText);

    if (MakeTraceFileNames() == 0) {
        ClearBlocks();
        return 0;
    }

    // From here on the caller holds both paths, also when a later step fails.
    WideCopy(kernelPath, TracePathUnits, KernelLogFileName);
    WideCopy(privatePath, TracePathUnits, PrivateLogFileName);

    WriteBufferSettings(KernelPropertiesHeader, 32, 52);
    WriteBufferSettings(PrivatePropertiesHeader, 16, 36);
    KernelPropertiesHeader->EnableFlags = KernelEnableFlags;
    KernelFlagExtension[0] = KernelGroupMask0;
    KernelFlagExtension[1] = KernelGroupMask1;

    ULONG status = StartTraceW(&KernelHandle, KERNEL_LOGGER_NAMEW, KernelPropertiesHeader);
    const bool kernelStarted = status == ERROR_SUCCESS;
    bool privateStarted = false;
    if (kernelStarted) {
        // The file the session just made: only it is read and deleted later.
        KernelFile.Noted = NoteOwnFile(KernelLogFileName, &KernelFile.Identity);
        status = StartTraceW(&PrivateHandle, PrivateLoggerNameText, PrivatePropertiesHeader);
        privateStarted = status == ERROR_SUCCESS;
    }
    if (privateStarted) {
        PrivateFile.Noted = NoteOwnFile(PrivateLogFileName, &PrivateFile.Identity);
        status = EnableTrace(1, 0, 0, &DiagnosticProviderGuid, PrivateHandle);
    }
    if (status == ERROR_SUCCESS) {
        return 1;
    }

    // No session that this call started is left running (one that refuses
    // to stop keeps its handle, for the next start to end it).
    const bool privateStopped =
        !privateStarted || StopSession(PrivateHandle, PrivateLoggerName, PrivatePropertiesHeader);
    const bool kernelStopped = !kernelStarted || StopSession(KernelHandle, KernelLoggerName, KernelPropertiesHeader);
    ForgetStopped(privateStopped, kernelStopped);
    return 0;
}

void CaptureSessions::ForgetStopped(bool privateStopped, bool kernelStopped)
{
    if (privateStopped) {
        PrivateHandle = 0;
    }
    if (kernelStopped) {
        KernelHandle = 0;
    }
    if (privateStopped && kernelStopped) {
        ClearBlocks();
    }
}

ULONG CaptureSessions::StopSessions()
{
    ControlTraceW(KernelHandle, KernelLoggerName, KernelPropertiesHeader, EVENT_TRACE_CONTROL_FLUSH);
    ControlTraceW(PrivateHandle, PrivateLoggerName, PrivatePropertiesHeader, EVENT_TRACE_CONTROL_FLUSH);
    const bool privateStopped = StopSession(PrivateHandle, PrivateLoggerName, PrivatePropertiesHeader);
    const bool kernelStopped = StopSession(KernelHandle, KernelLoggerName, KernelPropertiesHeader);
    ForgetStopped(privateStopped, kernelStopped);
    return 1;
}

bool CaptureSessions::IsOwnTraceFile(LPCWSTR path) const
{
    return (KernelFile.Noted && IsNotedOwnFile(path, KernelFile.Identity)) ||
           (PrivateFile.Noted && IsNotedOwnFile(path, PrivateFile.Identity));
}

void CaptureSessions::DeleteOwnTraceFiles(LPCWSTR kernelPath, LPCWSTR privatePath)
{
    if (KernelFile.Noted) {
        DeleteNotedOwnFile(kernelPath, KernelFile.Identity);
    }
    if (PrivateFile.Noted) {
        DeleteNotedOwnFile(privatePath, PrivateFile.Identity);
    }
    KernelFile = OwnTraceFile{};
    PrivateFile = OwnTraceFile{};
}
