// DiagnoseEngineAndReport on a full capture, beside a baseline measured in
// the same run on the same two trace files.
//
// The capture is played through the facility's test interface: kernel
// events (context switches, ISRs, DPCs, timer DPCs and, now and then, an
// image load whose range the routines fall in) and the host's markers (a
// buffer edge every 300 kernel events, video syncs between), until both
// circular files are at their 10 MB limit. Every event then writes its line.
//
// Baseline: a minimal reader that walks the same two files' buffers in
// sequence order, merges their records by time stamp and formats one line
// per record with std::to_chars into a file. Counters: events, kestov_ms,
// baseline_ms, ratio = kestov / baseline, mevents_s (Kestov, end to end),
// peak_above_mb (peak resident size during the call above the size before).
//
// The report is handed to the system after every marker, so a full marker
// file costs that many write calls whatever the code around them does.
// flush_floor_ms times just those calls in the same run: the report's bytes
// written again in as many pieces as it had flushes, through an unbuffered
// C stream as the report is; above_floor_ratio = (kestov - floor) / baseline.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/host_benchmark.h"
#include "control/diagnostics.h"
#include "events/kernel_events.h"
#include "include/kestov.h"
#include "platform/platform.h"
#include "platform/posix/etw/logfile/trace_file_format.h"
#include "platform/posix/test_interface.h"
#include "support/event_injector.h"
#include "support/session_properties.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned long long TenMHz = 10000000;

const GUID ThreadGuid = AsGuid<GUID>(ThreadClass);
const GUID PerfInfoGuid = AsGuid<GUID>(PerfInfoClass);
const GUID ImageGuid = AsGuid<GUID>(ImageLoadClass);

constexpr unsigned long long ImageBase = 0xFFFFF80000000000ull;
constexpr unsigned long long ImageSpan = 0x100000;
constexpr int ImageSlots = 200;

using ksv_support::InjectEvent;
using ksv_support::Payload;

void LoadImage(ULONG64 time, int slot)
{
    char path[96];
    std::snprintf(path, sizeof path, "\\SystemRoot\\system32\\drivers\\driver%03d.sys", slot);
    ImagePayloadV3_64 fields{};
    fields.ImageBase = ImageBase + static_cast<uint64_t>(slot) * ImageSpan;
    fields.ImageSize = ImageSpan;
    fields.ProcessId = 4;
    fields.ImageCheckSum = 0xA1B2;
    fields.TimeDateStamp = 0x5F3E2A10;
    fields.DefaultBase = 0x140000000ull;
    InjectEvent(ImageGuid, ImageLoadEventType, 3, time, Payload().Fields(fields).Text(path));
}

void Flush(const WCHAR* name)
{
    ksv_support::SessionProperties block = ksv_support::SessionProperties::ForControl();
    ControlTraceW(0, name, block.Properties(), EVENT_TRACE_CONTROL_FLUSH);
}

// A capture with `steps` kernel events and about 1.25 markers per kernel
// event: both files wrap at their limit.
void PlayCapture(int steps)
{
    uint64_t random = 0x9E3779B97F4A7C15ull;
    auto next = [&random] {
        random ^= random << 13;
        random ^= random >> 7;
        random ^= random << 17;
        return random;
    };
    ULONG64 now = 1000;
    ksv_test::SetTestClock(now, TenMHz);
    StartEngineDiagnostics();
    for (int slot = 0; slot < ImageSlots; ++slot) {
        LoadImage(now++, slot);
    }
    ULONG previousThread = 0;
    for (int step = 0; step < steps; ++step) {
        now += 3 + next() % 8;
        const uint64_t pick = next();
        const int kind = static_cast<int>(pick % 100);
        const uint64_t routine =
            (pick >> 8) % 16 == 0 ? 0x00900000 + (pick >> 20) % 0x1000
                                  : ImageBase + ((pick >> 8) % ImageSlots) * ImageSpan + (pick >> 20) % ImageSpan;
        if (step % 500 == 499) {
            LoadImage(now, static_cast<int>((pick >> 8) % ImageSlots));
        } else if (kind < 40) {
            const ULONG thread = 0x100 + static_cast<ULONG>((pick >> 8) % 48);
            ContextSwitchPayload fields{};
            fields.NewThreadId = thread;
            fields.OldThreadId = previousThread;
            InjectEvent(ThreadGuid, ContextSwitchEventType, 2, now, Payload().Fields(fields));
            previousThread = thread;
        } else if (kind < 65) {
            IsrPayload fields{};
            fields.InitialTime = now - 1 - (pick >> 40) % 30;
            fields.Routine = routine;
            fields.ReturnValue = 0x21;
            fields.Vector = 0x0100;
            InjectEvent(PerfInfoGuid, IsrEventType, 2, now, Payload().Fields(fields).Put(0, 4));  // padded to 8 bytes
        } else if (kind < 88) {
            InjectEvent(PerfInfoGuid, DpcEventType, 2, now,
                   Payload().Fields(DpcPayload{now - 1 - (pick >> 40) % 90, routine}));
        } else {
            InjectEvent(PerfInfoGuid, TimerDpcEventType, 2, now,
                   Payload().Fields(TimerDpcPayload{now - 1 - (pick >> 40) % 50, routine}));
        }
        ksv_test::SetTestClock(now, TenMHz);
        LogDiagnosticEvent(step % 300 == 0 ? 1 : 2);
        if (step % 4 == 0) {
            LogDiagnosticEvent(2);
        }
        if (step % 8192 == 0) {
            Flush(KERNEL_LOGGER_NAMEW);
            Flush(KSV_W("Marlowen Kestov Logger"));
        }
    }
    StopEngineDiagnostics();
}

// --- The baseline: merge the two files' records, one to_chars line each.

// The facility's own buffer header layout, so that the baseline reads what
// the facility wrote and nothing more.
using BufferHead = ksv_etw::TraceBufferHeader;

class RecordStream {
public:
    explicit RecordStream(const std::string& path)
    {
        Fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        BufferHead first{};
        if (Fd < 0 || pread(Fd, &first, sizeof first, 0) != static_cast<ssize_t>(sizeof first)) {
            return;
        }
        Size = first.BufferSize;
        const off_t bytes = lseek(Fd, 0, SEEK_END);
        for (off_t at = Size; at + static_cast<off_t>(Size) <= bytes; at += Size) {
            BufferHead head{};
            if (pread(Fd, &head, sizeof head, at) == static_cast<ssize_t>(sizeof head) && head.Magic == first.Magic &&
                head.FileId == first.FileId && head.Sequence != 0) {
                Order.emplace_back(head.Sequence, at);
            }
        }
        std::sort(Order.begin(), Order.end());
        Bytes.resize(Size);
    }
    ~RecordStream()
    {
        if (Fd >= 0) {
            close(Fd);
        }
    }
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    // The record under the cursor, or nullptr at the end.
    const EVENT_TRACE_HEADER* Current()
    {
        while (At + sizeof(EVENT_TRACE_HEADER) > End) {
            if (Next >= Order.size() || pread(Fd, Bytes.data(), Size, Order[Next++].second) != Size) {
                return nullptr;
            }
            BufferHead head;
            std::memcpy(&head, Bytes.data(), sizeof head);
            At = sizeof head;
            End = head.ValidBytes;
        }
        return reinterpret_cast<const EVENT_TRACE_HEADER*>(Bytes.data() + At);
    }
    void Advance() { At += (Current()->Size + 7u) & ~7u; }

private:
    int Fd = -1;
    uint32_t Size = 0;
    std::vector<std::pair<uint64_t, off_t>> Order;
    size_t Next = 0;
    std::vector<unsigned char> Bytes;
    size_t At = 0;
    size_t End = 0;
};

// Returns the records merged; writes one line for each.
uint64_t BaselineReport(const std::string& a, const std::string& b, const std::string& out)
{
    RecordStream streams[2] = {RecordStream(a), RecordStream(b)};
    FILE* file = std::fopen(out.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::vector<char> text(1 << 16);
    size_t used = 0;
    uint64_t records = 0;
    for (;;) {
        const EVENT_TRACE_HEADER* x = streams[0].Current();
        const EVENT_TRACE_HEADER* y = streams[1].Current();
        if (x == nullptr && y == nullptr) {
            break;
        }
        const int pick = x == nullptr ? 1 : (y == nullptr ? 0 : (y->TimeStamp.QuadPart < x->TimeStamp.QuadPart));
        const EVENT_TRACE_HEADER* record = pick == 0 ? x : y;
        uint64_t field = 0;
        std::memcpy(&field, reinterpret_cast<const unsigned char*>(record + 1),
                    record->Size >= sizeof *record + 8 ? 8 : 0);
        if (text.size() - used < 128) {
            std::fwrite(text.data(), 1, used, file);
            used = 0;
        }
        char* at = text.data() + used;
        char* end = text.data() + text.size();
        at = std::to_chars(at, end, static_cast<double>(record->TimeStamp.QuadPart % 100000) / 10.0,
                           std::chars_format::fixed, 0).ptr;
        std::memcpy(at, "us: EVENT: Type=", 16);
        at = std::to_chars(at + 16, end, record->Class.Type).ptr;
        std::memcpy(at, ", Routine=", 10);
        at = std::to_chars(at + 10, end, field & 0xFFFFFFFFu, 16).ptr;
        *at++ = '\r';
        *at++ = '\n';
        used = static_cast<size_t>(at - text.data());
        ++records;
        streams[pick].Advance();
    }
    std::fwrite(text.data(), 1, used, file);
    std::fclose(file);
    return records;
}

// The number after "events, " in the footer's "... ISR/DPC events, %d Zent
// events." line: the markers, each of which flushed the report.
long ZentEvents(const std::string& report)
{
    const size_t at = report.rfind(" Zent events.");
    if (at == std::string::npos) {
        return 0;
    }
    const size_t start = report.rfind(' ', at - 1);
    return std::atol(report.c_str() + start + 1);
}

// Writes `bytes` to `out` in `pieces` write calls of about equal size.
double FlushFloorNs(const std::string& bytes, long pieces, const std::string& out)
{
    FILE* file = std::fopen(out.c_str(), "wb");
    if (file == nullptr || pieces <= 0) {
        if (file != nullptr) {
            std::fclose(file);
        }
        return 0;
    }
    setvbuf(file, nullptr, _IONBF, 0);
    const size_t piece = bytes.size() / static_cast<size_t>(pieces) + 1;
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < bytes.size(); at += piece) {
        std::fwrite(bytes.data() + at, 1, std::min(piece, bytes.size() - at), file);
        std::fflush(file);
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::fclose(file);
    return ns;
}

// The facility maps the POSIX root to drive Z: (ASCII paths here).
// Resident memory of this process from /proc/self/status, in KB.
long StatusKb(const char* field)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long kb = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0) {
            kb = std::atol(line + length);
        }
    }
    std::fclose(status);
    return kb;
}

// Lowers the peak resident size to the current one (Linux: clear_refs 5).
bool ResetPeakRss()
{
    FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (refs == nullptr) {
        return false;
    }
    const bool done = std::fputs("5", refs) >= 0;
    return std::fclose(refs) == 0 && done;
}

std::string PosixPath(const WCHAR* path)
{
    std::string result;
    for (const WCHAR* p = path[0] != 0 && path[1] == u':' ? path + 2 : path; *p != 0; ++p) {
        result.push_back(*p == u'\\' ? '/' : static_cast<char>(*p));
    }
    return result;
}

fs::path ReportFolder;
fs::path KeepFolder;

void DiagnoseFullCapture(benchmark::State& state)
{
    const int steps = static_cast<int>(state.range(0));
    double kestovNs = 0;
    double baselineNs = 0;
    double floorNs = 0;
    uint64_t events = 0;
    long peakAboveKb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PlayCapture(steps);
        const std::string kernel = PosixPath(KernelTracePath);
        const std::string markers = PosixPath(PrivateTracePath);
        // Diagnose deletes the files: the baseline reads copies, from the page cache alike.
        fs::copy_file(kernel, KeepFolder / "k.etl", fs::copy_options::overwrite_existing);
        fs::copy_file(markers, KeepFolder / "u.etl", fs::copy_options::overwrite_existing);
        malloc_trim(0);  // what the capture freed must not hide what the report takes
        const bool peakReset = ResetPeakRss();
        const long before = StatusKb("VmRSS:");
        state.ResumeTiming();

        auto start = std::chrono::steady_clock::now();
        DiagnoseEngineAndReport();
        const double kestov = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();

        start = std::chrono::steady_clock::now();
        events = BaselineReport((KeepFolder / "k.etl").string(), (KeepFolder / "u.etl").string(),
                                (KeepFolder / "baseline.txt").string());
        const double baseline =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        if (peakReset) {
            peakAboveKb = std::max(peakAboveKb, StatusKb("VmHWM:") - before);
        }
        state.SetIterationTime(kestov / 1e9);
        kestovNs += kestov;
        baselineNs += baseline;
        state.counters["trace_mb"] = static_cast<double>(fs::file_size(KeepFolder / "k.etl") +
                                                         fs::file_size(KeepFolder / "u.etl")) / 1048576.0;
        for (const auto& entry : fs::directory_iterator(ReportFolder)) {
            state.counters["report_mb"] = static_cast<double>(fs::file_size(entry.path())) / 1048576.0;
            std::string report(fs::file_size(entry.path()), '\0');
            FILE* in = std::fopen(entry.path().c_str(), "rb");
            if (in != nullptr) {
                report.resize(std::fread(&report[0], 1, report.size(), in));
                std::fclose(in);
            }
            floorNs += FlushFloorNs(report, ZentEvents(report) + 2, (KeepFolder / "floor.txt").string());
            fs::remove(entry.path());
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["events"] = static_cast<double>(events);
    state.counters["kestov_ms"] = kestovNs / runs / 1e6;
    state.counters["baseline_ms"] = baselineNs / runs / 1e6;
    state.counters["ratio"] = kestovNs / baselineNs;
    state.counters["flush_floor_ms"] = floorNs / runs / 1e6;
    state.counters["above_floor_ratio"] = (kestovNs - floorNs) / baselineNs;
    state.counters["peak_above_mb"] = static_cast<double>(peakAboveKb) / 1024.0;
    state.counters["mevents_s"] = static_cast<double>(events) * runs / (kestovNs / 1e9) / 1e6;
}
// 200 K kernel events: both files wrap at 10 MB; 50 K: about a third of
// that, to show the memory does not follow the capture's size.
BENCHMARK(DiagnoseFullCapture)->Arg(50000)->Arg(200000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

void ksv_bench::RunInHostFolders(const ksv_support::HostFolders& folders)
{
    ReportFolder = folders.Reports;
    KeepFolder = folders.Tmp / "keep";
    fs::create_directories(KeepFolder);
    benchmark::RunSpecifiedBenchmarks();
    ksv_test::UseRealClock();
}
