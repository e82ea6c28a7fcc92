// Two trace files of arbitrary bytes, merged by the reader and turned into a
// report by the analysis, as DiagnoseEngineAndReport does with the kernel
// and the private trace. The first four bytes say where the second file
// starts (low 24 bits); the top bit has both files' checksums made to fit.
#include <cstdio>
#include <vector>

#include "analysis/report_stream.h"
#include "analysis/trace_log_manager.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kestov_fuzz::InputReader input(data, size);
    const uint64_t split = input.Take(4);
    size_t first = static_cast<size_t>((split & 0xffffff) % (size + 1));
    const uint8_t* firstBytes = input.Bytes(first);
    size_t second = size;
    const uint8_t* secondBytes = input.Bytes(second);
    std::vector<uint8_t> kernelBytes(firstBytes, firstBytes + first);
    std::vector<uint8_t> privateBytes(secondBytes, secondBytes + second);
    if ((split & 0x80000000u) != 0) {
        kestov_fuzz::ResealBuffers(kernelBytes);
        kestov_fuzz::ResealBuffers(privateBytes);
    }
    const std::basic_string<WCHAR> kernel =
        kestov_fuzz::WriteScratchFile("kernel.etl", kernelBytes.data(), kernelBytes.size());
    const std::basic_string<WCHAR> marks =
        kestov_fuzz::WriteScratchFile("private.etl", privateBytes.data(), privateBytes.size());

    FILE* file = std::tmpfile();
    if (file == nullptr) {
        return 0;
    }
    const ULONG processorMHz = 1 + static_cast<ULONG>((split >> 24) & 0x7f);
    ReportStream report(file);
    CTraceLogManager manager;
    manager.OpenLogFile(kernel.c_str());
    manager.OpenLogFile(marks.c_str());
    // After the opens, which start every report with the detail off.
    AnalysisSettings settings = manager.GetSettings();
    settings.DetailOutputEnabled = (split & 0x00800000u) != 0;
    manager.SetSettings(settings);
    manager.ProcessLogFiles(&report, processorMHz);
    manager.CloseLogFiles();
    report.Close();
    return 0;
}
