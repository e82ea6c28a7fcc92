// Helpers for the event tracing facility's tests: a scratch folder, event
// records built as a provider builds them, and the real clock put back.
// Sessions, their property blocks and the reading of log files back come
// from the tests' support library.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/test_interface.h"
#include "support/session_properties.h"
#include "support/temp_folder.h"
#include "support/trace_clock.h"
#include "support/trace_reading.h"
#include "support/trace_session.h"
#include "support/windows_path.h"

namespace etw_test {

using namespace ksv_support;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir : public ksv_support::TempFolder {
public:
    TempDir() : TempFolder("kestov-etw") {}
};

// An event record as a provider builds it: header and data back to back.
struct Record {
    alignas(8) unsigned char Bytes[65536] = {};

    EVENT_TRACE_HEADER* Header() { return reinterpret_cast<EVENT_TRACE_HEADER*>(Bytes); }
};

inline void BuildRecord(Record& record, const GUID& guid, UCHAR type, const void* data, size_t length)
{
    std::memset(record.Bytes, 0, sizeof(EVENT_TRACE_HEADER));
    EVENT_TRACE_HEADER* header = record.Header();
    header->Size = static_cast<USHORT>(sizeof(EVENT_TRACE_HEADER) + length);
    header->Class.Type = type;
    header->Guid = guid;
    header->Flags = WNODE_FLAG_TRACED_GUID;
    if (length != 0) {
        std::memcpy(record.Bytes + sizeof(EVENT_TRACE_HEADER), data, length);
    }
}

// Emits a test event whose data is one 64-bit value.
inline ULONG EmitNumber(TRACEHANDLE session, uint64_t value, UCHAR type = 1)
{
    struct {
        EVENT_TRACE_HEADER Header;
        uint64_t Value;
    } event{};
    event.Header.Size = sizeof event;
    event.Header.Class.Type = type;
    event.Header.Guid = TestEventGuid;
    event.Header.Flags = WNODE_FLAG_TRACED_GUID;
    event.Value = value;
    return TraceEvent(session, &event.Header);
}

// Leaves the real clock in place for the next test, whatever this one did.
class RealClockAfterwards {
public:
    ~RealClockAfterwards() { ksv_test::UseRealClock(); }
};

}  // namespace etw_test
