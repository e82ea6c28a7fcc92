// The dispatcher and its handlers fed a sequence of arbitrary events: each a
// class from the known set (or an unknown one), a type, a version, a time
// stamp and a payload, in a heap block of exactly its length so that a read
// past it is caught; for half the inputs with a schedule beside the report.
#include <cstdio>
#include <cstring>
#include <memory>

#include "analysis/report_stream.h"
#include "analysis/schedule_file.h"
#include "analysis/trace_log_manager.h"
#include "capture/trace_guids.h"
#include "names/thread_name_table.h"
#include "fuzz_support.h"

namespace {

constexpr GUID UnknownGuid = {0x01234567, 0x89ab, 0xcdef, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
const GUID* const Classes[] = {&EventTraceGuid, &ThreadGuid, &PerfInfoGuid, &ImageLoadGuid,
                               &DiagnosticEventClassGuid, &UnknownGuid};
// Clock rates a trace may give: none recorded, a slow counter, common ones.
const double TickRates[] = {0, 1e-6, 0.001, 1, 3.579545, 10, 2400};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kestov_fuzz::InputReader input(data, size);
    FILE* file = std::tmpfile();
    if (file == nullptr) {
        return 0;
    }
    const ULONG processorMHz = 1 + static_cast<ULONG>(input.Take(1));
    ReportStream report(file);
    CTraceLogManager manager;
    AnalysisSettings settings;
    settings.Report.ReportFile = &report;
    settings.Report.ProcessorMHz = processorMHz;
    const uint64_t choice = input.Take(1);
    settings.Report.TicksPerMicrosecond = TickRates[choice % (sizeof TickRates / sizeof TickRates[0])];
    settings.Report.TracePointerSize = (choice & 0x10) != 0 ? 4 : 8;
    settings.DetailOutputEnabled = (choice & 0x20) != 0;
    // The schedule beside the report, for half the inputs.
    FILE* scheduleFile = (choice & 0x40) != 0 ? std::tmpfile() : nullptr;
    std::unique_ptr<ReportStream> scheduleStream(scheduleFile != nullptr ? new ReportStream(scheduleFile) : nullptr);
    std::unique_ptr<ScheduleFile> schedule(scheduleStream ? new ScheduleFile(scheduleStream.get()) : nullptr);
    if (schedule) {
        schedule->Begin(static_cast<uint64_t>(input.Take(4)));
        settings.Report.Schedule = schedule.get();
    }
    manager.SetSettings(settings);
    manager.WriteReportHeader();

    ULONG64 time = 0;
    while (!input.Empty()) {
        const uint64_t head = input.Take(1);
        EVENT_TRACE event;
        std::memset(&event, 0, sizeof event);
        event.Header.Guid = *Classes[(head & 0x7f) % (sizeof Classes / sizeof Classes[0])];
        event.Header.Class.Type = static_cast<UCHAR>(input.Take(1));
        event.Header.Class.Version = static_cast<USHORT>(input.Take(1));
        event.Header.ThreadId = static_cast<ULONG>(input.Take(1));
        // Mostly forward in small steps; now and then any time at all.
        time = (head & 0x80) != 0 ? input.Take(8) : time + input.Take(2);
        event.Header.TimeStamp.QuadPart = static_cast<LONGLONG>(time);
        size_t length = static_cast<size_t>(input.Take(2) % 600);
        const uint8_t* payload = input.Bytes(length);
        std::unique_ptr<uint8_t[]> block(new uint8_t[length == 0 ? 1 : length]);
        if (length > 0) {
            std::memcpy(block.get(), payload, length);
        }
        event.MofData = length == 0 ? nullptr : block.get();
        event.MofLength = static_cast<ULONG>(length);
        event.Header.Size = static_cast<USHORT>(sizeof(EVENT_TRACE_HEADER) + length);
        manager.DispatchEvent(&event);
    }

    manager.WriteReportFooter();
    if (schedule) {
        settings = manager.GetSettings();
        settings.Report.Schedule = nullptr;
        manager.SetSettings(settings);
        schedule->Finish();
        schedule.reset();
        scheduleStream->Close();
    }
    report.Close();
    EmptyThreadNameTable();
    return 0;
}
