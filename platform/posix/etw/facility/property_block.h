// Reading an EVENT_TRACE_PROPERTIES block as the caller laid it out: the
// fixed 120-byte structure, then names and the kernel flag extension at the
// offsets it gives, all inside Wnode.BufferSize bytes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/posix/win_trace.h"

namespace ksv_etw {

constexpr uint32_t MaxSessionNameLength = 1024;
constexpr uint32_t MaxGroupMasks = 8;
constexpr uint32_t MaxBuffersPerSession = 256;

struct SessionConfig {
    std::u16string Name;
    std::u16string LogFileName;  // Windows form, as given
    std::string LogFilePath;     // its POSIX form
    GUID Guid;
    uint32_t ClientContext;
    uint32_t BufferBytes;
    uint32_t MinimumBuffers;
    uint32_t MaximumBuffers;
    uint32_t MaximumFileSizeMB;
    uint32_t LogFileMode;
    uint32_t EnableFlags;
    bool IsKernelLogger;
    // The kernel logger's group masks when EnableFlags has the extension form.
    uint32_t GroupMasks[MaxGroupMasks];
    uint32_t GroupMaskCount;
};

// Validates the block and the name; ERROR_SUCCESS, ERROR_BAD_LENGTH,
// ERROR_INVALID_PARAMETER or ERROR_BAD_PATHNAME. Reads nothing outside the
// block and writes nothing.
ULONG ParseStartProperties(const EVENT_TRACE_PROPERTIES* properties, const WCHAR* instanceName,
                           SessionConfig& config);

// After a successful start: the settings in force and the session name at
// LoggerNameOffset, as Windows hands them back.
void WriteStartSettings(EVENT_TRACE_PROPERTIES* properties, const SessionConfig& config);

// Length of a caller's NUL-terminated name, or -1 when longer than `limit`.
long BoundedLength(const WCHAR* text, uint32_t limit);

bool SameSessionName(const std::u16string& a, const std::u16string& b);

}  // namespace ksv_etw
