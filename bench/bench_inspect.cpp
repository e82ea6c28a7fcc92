// The report inspector on a report of one million lines, against reading
// the same file line by line in the same run. The ratios are printed at the
// end; the times themselves depend on the machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "cli.h"
#include "html_output.h"
#include "inspection.h"
#include "json_output.h"
#include "text_output.h"

namespace {

namespace fs = std::filesystem;

// An upper bound that the generator stays just below, not an exact count.
constexpr size_t ReportLines = 1000000;

// A report in the library's form at 10 ticks a microsecond: periods of about
// 2667 us with context switches, interrupts and DPCs of a dozen drivers,
// video syncs, the deck started and stopped, a late period now and then.
std::string MakeReport()
{
    // The driver arithmetic below takes its remainder by 12, the size of this table and of the isr
    // array; the three must change together.
    static const char* const Drivers[] = {"ndis.sys",     "audiodrv.sys", "storport.sys", "usbport.sys",
                                          "dxgkrnl.sys",  "tcpip.sys",    "ataport.sys",  "hdaudbus.sys",
                                          "wdf01000.sys", "acpi.sys",     "i8042prt.sys", "netwlan.sys"};
    std::string text = "\r\n**** Kestov Log File ***\r\n\r\n"
                       "Processing events from : C:\\Temp\\KSV_kernel.etl\r\n"
                       "Processing events from : C:\\Temp\\KSV_private.etl\r\n\r\n\r\n" +
                       std::string(80, '-') + "\r\n";
    // Room for 60 bytes a line, taken at once so that the appends seldom, if ever, move the text.
    text.reserve(ReportLines * 60);
    char line[256];
    size_t lines = 8;
    // Takes snprintf's return value, which is the full length even when the output was cut, so
    // each formatted line must fit the 256-byte buffer. It counts one line per call, so each
    // format must hold exactly one line end.
    auto add = [&](int length) {
        text.append(line, static_cast<size_t>(length));
        ++lines;
    };
    // In ticks, 10 to the microsecond: period 1 lasts 2661 us and moves the edge from 10000000 to
    // 10026610.
    unsigned long long edge = 10000000;
    // A period adds 45 lines, at most 47 with both markers, and the footer 7 more, so a margin of
    // 60 keeps the whole report under ReportLines. Some 22,200 periods fit.
    for (unsigned period = 1; lines + 60 < ReportLines; ++period) {
        const bool late = period % 97 == 0;
        // Ordinary periods run from 2660 to 2672 us; each 97th takes 4100 us.
        const int us = late ? 4100 : 2660 + static_cast<int>(period % 13);
        int isr[12] = {};
        int routine = 0;
        for (int event = 0; event < 24; ++event) {
            // Events fall at 40, 140 and so on to 2340 us, ahead of the markers at 2450 and 2460
            // us and inside even the shortest period, so times rise within a period.
            const int at = 40 + event * 100;
            // 7 and 12 share no factor, so twelve events in a row meet twelve different drivers,
            // and the period number shifts where the cycle starts.
            const int driver = (event * 7 + static_cast<int>(period)) % 12;
            if (event % 3 == 0) {
                add(std::snprintf(line, sizeof(line),
                                  "%dus: CSWITCH: tid=0x%04x (Mixer) ran for %d us, yielded to tid=0x%04x (Worker %d)\r\n",
                                  at, 0x0a2c, 90 + event, 0x1000 + event % 5, event % 5));
            } else {
                // Between 3 and 19 us, plus 900 for dxgkrnl.sys in a late period. In period 194
                // that driver gets events 2 and 14, with 903 and 912 us. Where its turns fall on
                // context switches, as in period 97, nothing is added.
                const int duration = 3 + (event * 5 + static_cast<int>(period)) % 17 + (late && driver == 4 ? 900 : 0);
                isr[driver] += duration;
                routine = 0x00500000 + driver * 0x1000;
                add(std::snprintf(line, sizeof(line), "%dus: %s: Duration=%d us, Driver=%s, Routine=%08x\r\n", at,
                                  event % 2 == 0 ? "ISR" : "DPC", duration, Drivers[driver], routine));
            }
        }
        if (period % 45 == 0) {
            add(std::snprintf(line, sizeof(line), "%dus: KSV_DIAG_EVENT_VSYNC\r\n", 2450));
        }
        // The deck runs for 4000 periods of each 5000. The fifth start, in period 20100, has no
        // stop before the report ends.
        if (period % 5000 == 100) {
            add(std::snprintf(line, sizeof(line), "2460us: KSV_DIAG_EVENT_DECK_START\r\n"));
        } else if (period % 5000 == 4100) {
            add(std::snprintf(line, sizeof(line), "2460us: KSV_DIAG_EVENT_DECK_STOP\r\n"));
        }
        int total = 0;
        for (const int time : isr) {
            total += time;
        }
        edge += static_cast<unsigned long long>(us) * 10;
        add(std::snprintf(line, sizeof(line), "\r\n"));
        add(std::snprintf(line, sizeof(line), "\t*** VEXO Period was %d ticks/%d us/%.02f ms\r\n", us * 10, us,
                          us / 1000.0));
        // The period's total is halved between ISR and DPC, whatever the event lines were
        // labelled, and the DPC half takes the odd microsecond: 181 us gives 90 and 91.
        add(std::snprintf(line, sizeof(line), "\t*** ISR time this period was %d us (%.0f percent of period):\r\n",
                          total / 2, total / 2.0 / us * 100));
        for (int driver = 0; driver < 12; driver += 2) {
            add(std::snprintf(line, sizeof(line), "\t\t ISR: %s -> %d us\r\n", Drivers[driver], isr[driver]));
        }
        add(std::snprintf(line, sizeof(line), "\t*** DPC time this period was %d us (%.0f percent of period):\r\n",
                          total - total / 2, (total - total / 2) / static_cast<double>(us) * 100));
        for (int driver = 1; driver < 12; driver += 2) {
            add(std::snprintf(line, sizeof(line), "\t\t DPC: %s -> %d us\r\n", Drivers[driver], isr[driver]));
        }
        add(std::snprintf(line, sizeof(line), "\t*** Timer DPC time this period was 4 us (0 percent of period):\r\n"));
        add(std::snprintf(line, sizeof(line), "\t\t TDPC: 0x%08x -> 4 us\r\n", 0x00900000u));
        add(std::snprintf(line, sizeof(line), "\r\n"));
        add(std::snprintf(line, sizeof(line), "VEXO_BUFFER_EDGE @ time %llu\r\n", edge));
        add(std::snprintf(line, sizeof(line), "0us: Threads running: tid=0a2c (Mixer), tid=0000 (SYSTEM)\r\n"));
    }
    // These counts are fixed text, not tallied from the lines above.
    text += "\r\n\r\n" + std::string(80, '-') +
            "\r\nProcessed 5000 buffers, 900000 events.\r\nA total of 0 events were lost.\r\n"
            "There were 200000 thread events, 600000 ISR/DPC events, 25000 Zent events.\r\n"
            "There were 0 unknown events.\r\n";
    return text;
}

// The report, written once to a temporary file and removed at exit.
class ReportFile {
public:
    ReportFile() : Path(fs::temp_directory_path() / "kestov-bench-inspect-report.txt")
    {
        Text = MakeReport();
        // Binary mode keeps each CR LF as generated, so file and Text hold the same bytes. The
        // stream is a temporary: it is flushed and closed when this statement ends.
        std::ofstream(Path, std::ios::binary).write(Text.data(), static_cast<std::streamsize>(Text.size()));
    }
    ~ReportFile()
    {
        // The overload with an error code does not throw, as a destructor must not.
        std::error_code ignored;
        fs::remove(Path, ignored);
    }
    fs::path Path;
    std::string Text;
};

const ReportFile& File()
{
    static const ReportFile file;
    return file;
}

void SetCounters(benchmark::State& state)
{
    // Needs the final iteration count, so it is called after the timing loop. Bytes cover all
    // iterations, while the line count is for one report.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * File().Text.size()));
    state.counters["lines"] = static_cast<double>(ReportLines);
}

// Baseline: the file read line by line, as the simplest reader would.
void ReadLinesBaseline(benchmark::State& state)
{
    // Opening the file is part of the timed work, as it is in InspectTo.
    for (auto _ : state) {
        std::ifstream file(File().Path, std::ios::binary);
        std::string line;
        size_t bytes = 0;
        while (std::getline(file, line)) {
            bytes += line.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    SetCounters(state);
}
BENCHMARK(ReadLinesBaseline)->Unit(benchmark::kMillisecond);

// The report already in memory: its lines read into periods, then the
// statistics over them.
void ReadReportInMemory(benchmark::State& state)
{
    for (auto _ : state) {
        const inspect::Report report = inspect::ReadReport(File().Text);
        benchmark::DoNotOptimize(report.Periods.size());
    }
    SetCounters(state);
}
BENCHMARK(ReadReportInMemory)->Unit(benchmark::kMillisecond);

// The time beyond ReadReportInMemory's is what the statistics cost.
void InspectInMemory(benchmark::State& state)
{
    for (auto _ : state) {
        const inspect::Report report = inspect::ReadReport(File().Text);
        const inspect::Inspection inspection = inspect::Inspect(report, inspect::InspectOptions());
        benchmark::DoNotOptimize(inspection.Summary.Late);
    }
    SetCounters(state);
}
BENCHMARK(InspectInMemory)->Unit(benchmark::kMillisecond);

// The command line end to end, as a user runs it: the file read, the
// inspection, and each output form written into memory.
void InspectTo(benchmark::State& state, const char* form)
{
    for (auto _ : state) {
        // Fresh streams for each iteration, so that output does not pile up from one to the next.
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        const int status = inspect::RunInspect({"--format", form, File().Path.string()}, in, out, err);
        if (status != inspect::ReadCleanly) {
            state.SkipWithError(err.str().c_str());
            // SkipWithError does not leave the loop by itself.
            break;
        }
        benchmark::DoNotOptimize(out.str().size());
    }
    SetCounters(state);
}
BENCHMARK_CAPTURE(InspectTo, text, "text")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InspectTo, json, "json")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(InspectTo, html, "html")->Unit(benchmark::kMillisecond);

// The console report, then each benchmark's time as a multiple of the
// baseline's in this run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates and failed runs are left out; with repetitions, the last one's time
            // stands.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // This time is in the run's own unit, so the ratios and the printed ms hold only
                // while every benchmark here is registered in milliseconds.
                Times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // Looked up by registered name: renaming the benchmark, or filtering it out on the command
        // line, drops the whole table.
        const auto baseline = Times.find("ReadLinesBaseline");
        if (baseline == Times.end() || baseline->second <= 0) {
            return;
        }
        std::printf("\nTime against reading the %zu-line report line by line (%.1f ms):\n", ReportLines,
                    baseline->second);
        for (const auto& entry : Times) {
            std::printf("  %-22s %6.2f x  (%.1f ms)\n", entry.first.c_str(), entry.second / baseline->second,
                        entry.second);
        }
    }

private:
    std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Checked before File(), so a mistyped option ends the program without generating the report.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Made before any benchmark, so that none of them times it.
    File();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
