// Test helpers for the analysis: trace events built on their payloads, and a
// fixture that runs a trace log manager against a report in a temporary file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/report_stream.h"
#include "analysis/trace_log_manager.h"
#include "capture/trace_guids.h"
#include "events/kernel_events.h"
#include "names/thread_name_table.h"
#include "platform/platform.h"
#include "support/payload.h"

using WideString = std::basic_string<WCHAR>;

using ksv_support::Payload;

// One delivered event. The payload sits in a heap block of exactly its size
// (a read past MofLength is caught by the address sanitizer) and at an odd
// address (a read through a misaligned cast is caught by the UB sanitizer).
class TestEvent {
public:
    TestEvent(const GUID& guid, UCHAR type, ULONG64 time, const Payload& payload, USHORT version = 0)
        : Storage(new unsigned char[payload.Data.size() + 1])
    {
        Storage[0] = 0xCD;
        if (!payload.Data.empty()) {
            std::memcpy(Storage.get() + 1, payload.Data.data(), payload.Data.size());
        }
        Record = EVENT_TRACE();
        Record.Header.Size = static_cast<USHORT>(sizeof(EVENT_TRACE_HEADER) + payload.Data.size());
        Record.Header.Class.Type = type;
        Record.Header.Class.Version = version;
        Record.Header.TimeStamp.QuadPart = static_cast<LONGLONG>(time);
        Record.Header.Guid = guid;
        Record.MofData = Storage.get() + 1;
        Record.MofLength = static_cast<ULONG>(payload.Data.size());
    }

    const EVENT_TRACE* get() const { return &Record; }
    // The processor that recorded the event, as the consumer hands it over.
    TestEvent& OnProcessor(UCHAR processor)
    {
        Record.BufferContext.ProcessorNumber = processor;
        return *this;
    }
    // The thread the header names.
    TestEvent& ByThread(ULONG threadId)
    {
        Record.Header.ThreadId = threadId;
        return *this;
    }

private:
    std::unique_ptr<unsigned char[]> Storage;
    EVENT_TRACE Record;
};

inline TestEvent ContextSwitchEvent(ULONG64 time, ULONG newThreadId, ULONG oldThreadId, UCHAR processor = 0)
{
    // The priorities, wait reason, state and wait time, which the analysis
    // does not read, stay zero.
    ContextSwitchPayload payload{};
    payload.NewThreadId = newThreadId;
    payload.OldThreadId = oldThreadId;
    TestEvent event(ThreadGuid, ContextSwitchEventType, time, Payload().Fields(payload), 2);
    event.OnProcessor(processor);
    return event;
}

// An ISR, DPC or timer DPC (or another PerfInfo type) that ran from
// `initialTime` to `endTime`.
inline TestEvent InterruptEvent(UCHAR type, ULONG64 initialTime, ULONG64 endTime, ULONG routine)
{
    DpcPayload payload{};
    payload.InitialTime = initialTime;
    payload.Routine = routine;
    return TestEvent(PerfInfoGuid, type, endTime, Payload().Fields(payload), 2);
}

// A host marker as the diagnostic provider records it: the code, then padding.
inline TestEvent MarkerEvent(ULONG64 time, ULONG code)
{
    DiagnosticEventPayload payload{};
    payload.EventCode = code;
    return TestEvent(DiagnosticEventClassGuid, DiagnosticEventType, time, Payload().Fields(payload));
}

constexpr UCHAR ImageLoadType = ImageLoadEventType;
constexpr UCHAR ImageUnloadType = 2;

// The fields of a version 2 or later image payload before the path.
template <typename Pointer>
ImagePayloadV2<Pointer> ImageFieldsV2(USHORT version, ULONG64 imageBase, ULONG64 imageSize)
{
    ImagePayloadV2<Pointer> fields{};
    fields.ImageBase = static_cast<Pointer>(imageBase);
    fields.ImageSize = static_cast<Pointer>(imageSize);
    fields.ProcessId = 0x0F0C;
    fields.ImageCheckSum = 0x0004A1B2;
    fields.TimeDateStamp = 0x5F3E2A10;
    // Version 3: SignatureLevel 0x0C, SignatureType 0x01, then 0x0101.
    fields.Reserved0 = version == 2 ? 0x00010001u : 0x0101010Cu;
    fields.DefaultBase = static_cast<Pointer>(0x0000000140000000ull);
    fields.Reserved1 = 0x11111111;
    fields.Reserved2 = 0x22222222;
    fields.Reserved3 = 0x33333333;
    fields.Reserved4 = 0x44444444;
    return fields;
}

// The payload of an image-class event in the platform's layout for `version`
// and `pointerSize`, with `path` terminated unless `terminate` is false. The
// fields that the map does not read carry non-zero values, so that a path
// looked for at the wrong offset shows.
inline Payload ImagePayload(USHORT version, ULONG pointerSize, ULONG64 imageBase, ULONG64 imageSize,
                                   const WideString& path, bool terminate = true)
{
    Payload payload;
    if (version == 0) {
        payload.Fields(ImagePayloadV0{static_cast<uint32_t>(imageBase), static_cast<uint32_t>(imageSize)});
    } else if (version == 1) {
        payload.Fields(ImagePayloadV1{static_cast<uint32_t>(imageBase), static_cast<uint32_t>(imageSize), 0x0F0C});
    } else if (pointerSize == 4) {
        payload.Fields(ImageFieldsV2<uint32_t>(version, imageBase, imageSize));
    } else {
        payload.Fields(ImageFieldsV2<uint64_t>(version, imageBase, imageSize));
    }
    payload.Units(path);
    if (terminate) {
        payload.U16(0);
    }
    return payload;
}

inline TestEvent ImageEvent(USHORT version, ULONG pointerSize, ULONG64 imageBase, ULONG64 imageSize,
                             const WideString& path, UCHAR type = ImageLoadType, ULONG64 time = 1)
{
    return TestEvent(ImageLoadGuid, type, time, ImagePayload(version, pointerSize, imageBase, imageSize, path),
                      version);
}

// A manager of its own, writing to a temporary file, with the thread names
// cleared around each test.
class AnalysisFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        File = std::tmpfile();
        ASSERT_NE(File, nullptr);
        Report = std::make_unique<ReportStream>(File);
        Manager = std::make_unique<CTraceLogManager>();
        Configure([this](AnalysisSettings& settings) {
            settings.Report.ReportFile = Report.get();
            settings.Report.ProcessorMHz = 1;
            settings.Report.TicksPerMicrosecond = 1;
            settings.Report.TracePointerSize = 8;
        });
        EmptyThreadNameTable();
    }

    void TearDown() override
    {
        Manager.reset();
        EmptyThreadNameTable();
    }

    // A fresh manager, report and analysis state, for the next case of a table.
    void StartOver()
    {
        TearDown();
        SetUp();
    }

    void Dispatch(const TestEvent& event) { Manager->DispatchEvent(event.get()); }

    // Changes the manager's settings: what `change` leaves alone stays.
    template <typename Change>
    void Configure(Change change)
    {
        AnalysisSettings settings = Manager->GetSettings();
        change(settings);
        Manager->SetSettings(settings);
    }

    // Everything the report holds so far, buffered text included.
    std::string ReportText()
    {
        Report->Flush();
        return FileText();
    }

    // What has reached the file, without flushing the report's own buffer.
    std::string FileText()
    {
        std::fflush(File);
        std::rewind(File);
        std::string text;
        char chunk[4096];
        size_t count = 0;
        while ((count = std::fread(chunk, 1, sizeof(chunk), File)) > 0) {
            text.append(chunk, count);
        }
        std::fseek(File, 0, SEEK_END);
        return text;
    }

    // Registers `name` for `threadId` as the host's registration would.
    static void NameThread(ULONG threadId, const char* name)
    {
        const LONG entry = ThreadNames.ThreadNameCount.load();
        std::snprintf(ThreadNames.ThreadNames[entry], ThreadNameBytes, "%s", name);
        ThreadNames.ThreadIds[entry].store(threadId);
        ThreadNames.ThreadNameCount.store(entry + 1);
    }

    FILE* File = nullptr;
    std::unique_ptr<ReportStream> Report;
    std::unique_ptr<CTraceLogManager> Manager;
};
