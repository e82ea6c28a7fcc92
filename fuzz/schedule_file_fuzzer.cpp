// The inspector's reader of the schedule side file on arbitrary text, joined
// to a report and taken through the inspection and its outputs, as a
// `.sched` file cut short, edited by hand or planted beside a report would
// be. The input is a report's text, a NUL byte, then the schedule's text (no
// NUL: all of it is the schedule, beside an empty report). The joined facts
// come in time order, every name within the bound, and a thread's words are
// printable.
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "inspection.h"
#include "json_output.h"
#include "period_model.h"
#include "schedule_file.h"
#include "text_output.h"

namespace {

void Check(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

bool Printable(const std::string& text)
{
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

template <typename Lines>
bool InTimeOrder(const Lines& lines)
{
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].AtUs < lines[i - 1].AtUs) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string_view reportText = split == std::string_view::npos ? std::string_view() : input.substr(0, split);
    const std::string_view scheduleText = split == std::string_view::npos ? input : input.substr(split + 1);

    const inspect::ScheduleText file = inspect::ParseSchedule(scheduleText);
    Check(file.Titled || (file.Edges.empty() && file.Facts.Switches.empty() && file.Facts.Wakes.empty() &&
                          file.Facts.Threads.empty()));
    for (const auto& [tid, thread] : file.Facts.Threads) {
        Check(thread.Tid == tid && thread.Name.size() <= 64 && thread.Process.size() <= 64 &&
              thread.Policy.size() <= 64);
        Check(Printable(inspect::DescribeScheduleThread(thread)));
    }

    inspect::Report report = inspect::ReadReport(reportText);
    const bool joined = inspect::JoinSchedule(file, report);
    Check(joined == (file.Titled && !file.Edges.empty()));
    Check(report.Sched.Present == joined);
    if (joined) {
        Check(report.Sched.Switches.size() == file.Facts.Switches.size() &&
              report.Sched.Wakes.size() == file.Facts.Wakes.size());
        Check(InTimeOrder(report.Sched.Switches) && InTimeOrder(report.Sched.Wakes));
    }

    // What the inspector does with a joined schedule: the verdicts that read
    // it, and the outputs that show it.
    const inspect::Inspection inspection = inspect::Inspect(report, inspect::InspectOptions{});
    inspect::OutputOptions options;
    options.ReportName = "fuzz";
    std::ostringstream text;
    inspect::WriteText(text, report, inspection, options);
    std::ostringstream json;
    inspect::WriteJson(json, report, inspection, options);
    const std::string written = text.str() + json.str();
    kestov_fuzz::Touch(written.data(), written.size());
    return 0;
}
