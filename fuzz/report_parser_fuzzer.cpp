// The inspector's reader on arbitrary report text: a report cut short,
// edited by hand or of another build. ReadReport never fails; what it keeps
// is read through, every view of it inside the text.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "period_model.h"
#include "report_parser.h"

namespace {

void Inside(std::string_view view, std::string_view text)
{
    if (!view.empty() && (view.data() < text.data() || view.data() + view.size() > text.data() + text.size())) {
        std::abort();
    }
    kestov_fuzz::Touch(view.data(), view.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const inspect::Report report = inspect::ReadReport(text);
    for (const std::string& driver : report.Drivers) {
        kestov_fuzz::Touch(driver.data(), driver.size());
    }
    for (const auto& [thread, name] : report.ThreadNames) {
        kestov_fuzz::Touch(&thread, sizeof thread);
        kestov_fuzz::Touch(name.data(), name.size());
    }
    // The inspection reads each period's slices of the shared tables.
    for (const inspect::Period& period : report.Periods) {
        if (size_t{period.FirstRoutine} + period.RoutineCount > report.Routines.size() ||
            size_t{period.FirstThread} + period.ThreadCount > report.Threads.size() ||
            size_t{period.FirstRunning} + period.RunningCount > report.Running.size()) {
            std::abort();
        }
    }
    if (report.Diagnostics.size() > inspect::MaxDiagnostics || report.DiagnosticCount < report.Diagnostics.size()) {
        std::abort();
    }
    // Each line on its own, as the parser takes it.
    std::vector<inspect::OrderMessage> messages;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const inspect::ParsedLine parsed = inspect::ParseReportLine(line, messages);
        Inside(parsed.Label, text);
        Inside(parsed.Source, text);
        Inside(parsed.OldName, text);
        Inside(parsed.NewName, text);
        Inside(parsed.Text, text);
        start = end + 1;
    }
    return 0;
}
