// A trace session's property block as a controller hands it to StartTraceW,
// ControlTraceW or QueryTraceW: the EVENT_TRACE_PROPERTIES, then room for
// the logger's name and for the log file's name, then the words of the
// enable-flag extension. Its offsets follow the platform's own layout.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace ksv_support {

using WideText = std::basic_string<WCHAR>;

// What a started session is given beside its file.
struct SessionSettings {
    ULONG BufferKB = 64;
    ULONG MinimumBuffers = 4;
    ULONG MaximumBuffers = 16;
    ULONG MaximumFileSizeMB = 0;
    ULONG LogFileMode = EVENT_TRACE_FILE_MODE_SEQUENTIAL;
};

struct SessionProperties {
    static constexpr ULONG NameBytes = 1024;
    static constexpr ULONG LoggerNameAt = sizeof(EVENT_TRACE_PROPERTIES);
    static constexpr ULONG LogFileNameAt = LoggerNameAt + NameBytes;
    static constexpr ULONG ExtensionAt = LogFileNameAt + NameBytes;
    static constexpr ULONG ExtensionWords = 8;
    static constexpr ULONG Size = ExtensionAt + ExtensionWords * sizeof(ULONG);

    // Every byte zero, as a caller passes a block it never filled.
    alignas(8) unsigned char Bytes[Size] = {};

    // A block for a query, flush or stop: its size and its two name areas.
    static SessionProperties ForControl();
    // A block that starts a session writing `logFile` (Windows form), on the
    // performance counter's clock.
    static SessionProperties ForLogFile(const WideText& logFile, const SessionSettings& settings = {});

    EVENT_TRACE_PROPERTIES* Properties() { return reinterpret_cast<EVENT_TRACE_PROPERTIES*>(Bytes); }
    const EVENT_TRACE_PROPERTIES* Properties() const { return reinterpret_cast<const EVENT_TRACE_PROPERTIES*>(Bytes); }
    // Replaces the log file name's area with `name` and its terminator.
    void SetLogFile(const WideText& name);
    // The kernel groups of `words` in the flag extension, as a capture gives them.
    void SetFlagExtension(const ULONG* words, ULONG count);
    // The name the facility stored at the log file name's offset; empty without one.
    WideText LogFile() const;
};

static_assert(SessionProperties::LoggerNameAt % alignof(WCHAR) == 0 && SessionProperties::ExtensionAt % 4 == 0,
              "the name areas and the extension start on their units");

inline SessionProperties SessionProperties::ForControl()
{
    SessionProperties block;
    EVENT_TRACE_PROPERTIES* p = block.Properties();
    p->Wnode.BufferSize = Size;
    p->LoggerNameOffset = LoggerNameAt;
    p->LogFileNameOffset = LogFileNameAt;
    return block;
}

inline SessionProperties SessionProperties::ForLogFile(const WideText& logFile, const SessionSettings& settings)
{
    SessionProperties block = ForControl();
    EVENT_TRACE_PROPERTIES* p = block.Properties();
    p->Wnode.Flags = WNODE_FLAG_TRACED_GUID;
    p->Wnode.ClientContext = 1;
    p->BufferSize = settings.BufferKB;
    p->MinimumBuffers = settings.MinimumBuffers;
    p->MaximumBuffers = settings.MaximumBuffers;
    p->MaximumFileSize = settings.MaximumFileSizeMB;
    p->LogFileMode = settings.LogFileMode;
    block.SetLogFile(logFile);
    return block;
}

inline void SessionProperties::SetLogFile(const WideText& name)
{
    std::memset(Bytes + LogFileNameAt, 0, NameBytes);
    const size_t units = name.size() + 1 <= NameBytes / sizeof(WCHAR) ? name.size() + 1 : NameBytes / sizeof(WCHAR);
    std::memcpy(Bytes + LogFileNameAt, name.c_str(), units * sizeof(WCHAR));
}

inline void SessionProperties::SetFlagExtension(const ULONG* words, ULONG count)
{
    if (count > ExtensionWords) {
        count = ExtensionWords;
    }
    // The extension's flag, its length in words, and its offset.
    Properties()->EnableFlags = EVENT_TRACE_FLAG_EXTENSION | (count << 16) | ExtensionAt;
    std::memcpy(Bytes + ExtensionAt, words, count * sizeof(ULONG));
}

inline WideText SessionProperties::LogFile() const
{
    const ULONG at = Properties()->LogFileNameOffset;
    WideText name;
    for (ULONG offset = at; at != 0 && offset + sizeof(WCHAR) <= Size; offset += sizeof(WCHAR)) {
        WCHAR unit;
        std::memcpy(&unit, Bytes + offset, sizeof unit);
        if (unit == 0) {
            break;
        }
        name.push_back(unit);
    }
    return name;
}

}  // namespace ksv_support
