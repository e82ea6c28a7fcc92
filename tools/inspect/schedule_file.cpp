/*
 * Loads the schedule text kept beside a report and places its thread switches and wake-ups on the
 * report's own time line. AddScheduleFile drives the chain: the file is read whole, ParseSchedule
 * turns its tab-separated lines into a ScheduleText, and JoinSchedule moves the times into report
 * time and stores the result in the report. The report's periods must be filled in before the
 * join, because each time is rebased on a period's start. A bad line is dropped on its own, while
 * an unreadable file, a wrong title or a lack of edges leaves the report as it was.
 */
#include "schedule_file.h"

#include <algorithm>

#include "side_file.h"
#include "thread_names_file.h"

namespace inspect {

namespace {

constexpr std::string_view Title = "Kestov schedule 1";
// A switch, a wake-up and a name line are under 100 bytes; a capture of a
// minute on a busy machine writes tens of megabytes. A larger file is not
// one of ours.
constexpr size_t MaxFileBytes = size_t{1} << 28;
// The longest line form read here, "switch", uses nine fields. Text beyond the twelfth is dropped,
// so a long line cannot grow the vector without limit.
constexpr size_t MaxFields = 12;

using Fields = std::vector<std::string_view>;

// Empty fields are kept, so positions hold when two tabs meet. Even an empty line gives one field,
// which is why ReadLine may take f[0] unchecked. The fields are views into `line` and last only as
// long as its text.
void Split(std::string_view line, Fields& fields)
{
    fields.clear();
    while (fields.size() < MaxFields) {
        const size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) {
            return;
        }
        line.remove_prefix(tab + 1);
    }
}

// Fails on empty text, a foreign character or a number above `limit`; `value` may then hold a
// partial result. `limit` must be at least the largest digit, or the subtraction below wraps.
bool ParseUnsigned(std::string_view text, uint64_t limit, uint64_t& value, int base = 10)
{
    if (text.empty() || text.size() > 20) {
        return false;
    }
    value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        // Tested before the multiplication so that it cannot overflow. With limit 0xffffffff and
        // base 16, the eighth "f" passes because 0x0fffffff equals (limit - 15) / 16; a ninth
        // finds 0xffffffff there and fails.
        if (digit < 0 || value > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
            return false;
        }
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return true;
}

bool ParseTid(std::string_view text, uint32_t& tid)
{
    uint64_t value = 0;
    if (!ParseUnsigned(text, UINT32_MAX, value, 16)) {
        return false;
    }
    tid = static_cast<uint32_t>(value);
    return true;
}

// A decimal or "-" (NoValue); false when out of form.
bool ParseOptional(std::string_view text, int& value, bool allowNegative = false)
{
    if (text == "-") {
        value = NoValue;
        return true;
    }
    const bool negative = allowNegative && !text.empty() && text[0] == '-';
    uint64_t magnitude = 0;
    // The bound of 2^30 fits an int with either sign, so the casts below lose nothing.
    if (!ParseUnsigned(negative ? text.substr(1) : text, 1u << 30, magnitude)) {
        return false;
    }
    value = negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
    return true;
}

// "<digits>[.<digits>]", with a leading "-".
bool ParseTime(std::string_view text, double& value)
{
    // The sign is held apart until the end, since the whole part of "-0.5" is 0 and could not
    // carry it.
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    const size_t dot = text.find('.');
    uint64_t whole = 0;
    // Whole numbers up to 2^52 are exact in a double. An empty whole part, as in ".5", is refused.
    if (!ParseUnsigned(text.substr(0, dot), uint64_t{1} << 52, whole)) {
        return false;
    }
    value = static_cast<double>(whole);
    if (dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        uint64_t digits = 0;
        if (fraction.size() > 9 || !ParseUnsigned(fraction, UINT64_MAX, digits)) {
            return false;
        }
        // The scale follows the count of digits, not their value, so leading zeros count: "12.050"
        // gives 50 / 1000 and thus 12.05. A bare "12." has already failed on its empty fraction.
        double scale = 1;
        for (size_t i = 0; i < fraction.size(); ++i) {
            scale *= 10;
        }
        value += static_cast<double>(digits) / scale;
    }
    value = negative ? -value : value;
    return true;
}

// A word outside the table fails the whole switch line; only "-" stands for an unknown state.
bool ParseState(std::string_view text, LeftState& state)
{
    static constexpr std::pair<std::string_view, LeftState> Names[] = {
        {"-", LeftState::Unknown}, {"ready", LeftState::Ready}, {"wait", LeftState::Wait},
        {"disk", LeftState::Disk}, {"dead", LeftState::Dead},   {"other", LeftState::Other}};
    for (const auto& name : Names) {
        if (text == name.first) {
            state = name.second;
            return true;
        }
    }
    return false;
}

bool ParseReason(std::string_view text, WaitReason& reason)
{
    static constexpr std::pair<std::string_view, WaitReason> Names[] = {
        {"-", WaitReason::Unknown}, {"user", WaitReason::User}, {"pagein", WaitReason::PageIn},
        {"io", WaitReason::Io},     {"other", WaitReason::Other}};
    for (const auto& name : Names) {
        if (text == name.first) {
            reason = name.second;
            return true;
        }
    }
    return false;
}

// An unknown name becomes an empty string, which the merge in ReadLine and the description both
// test for. Names are cut to 64 bytes.
std::string NameOf(std::string_view text)
{
    return text == "-" ? std::string() : std::string(text.substr(0, 64));
}

// A record is stored only once all its needed fields have parsed, so no half-filled entry gets in.
// Fields beyond those needed are ignored.
void ReadLine(const Fields& f, ScheduleText& file)
{
    const std::string_view key = f[0];
    if (key == "edge" && f.size() >= 2) {
        double at = 0;
        if (ParseTime(f[1], at)) {
            file.Edges.push_back(at);
        }
    } else if (key == "switch" && f.size() >= 9) {
        ScheduleSwitch line;
        if (ParseTime(f[1], line.AtUs) && ParseOptional(f[2], line.Cpu) && ParseTid(f[3], line.Old) &&
            ParseTid(f[4], line.New) && ParseState(f[5], line.State) && ParseReason(f[6], line.Reason) &&
            ParseOptional(f[7], line.OldPriority) && ParseOptional(f[8], line.NewPriority)) {
            file.Facts.Switches.push_back(line);
        }
    } else if (key == "wake" && f.size() >= 6) {
        ScheduleWake line;
        if (ParseTime(f[1], line.AtUs) && ParseTid(f[2], line.Waker) && ParseTid(f[3], line.Wakee) &&
            ParseOptional(f[4], line.TargetCpu) && ParseOptional(f[5], line.WakerCpu)) {
            file.Facts.Wakes.push_back(line);
        }
    } else if (key == "thread" && f.size() >= 7) {
        ScheduleThread thread;
        int pid = 0;
        int priority = 0;
        if (ParseTid(f[1], thread.Tid) && ParseOptional(f[2], pid) && ParseOptional(f[4], priority, true)) {
            thread.Pid = pid;
            thread.Policy = NameOf(f[3]);
            // Taken from the text rather than by comparing the number with NoValue, since negative
            // priorities are accepted here.
            thread.HasPriority = f[4] != "-";
            thread.Priority = priority;
            thread.Name = NameOf(f[5]);
            thread.Process = NameOf(f[6]);
            // A renamed thread has a line for each name, its last name last;
            // what a later line does not know an earlier one may.
            const auto earlier = file.Facts.Threads.find(thread.Tid);
            if (earlier != file.Facts.Threads.end()) {
                const ScheduleThread& was = earlier->second;
                thread.Pid = thread.Pid == NoValue ? was.Pid : thread.Pid;
                // Policy and priority move as a set, so a new policy is never paired with a
                // priority from an earlier line.
                if (thread.Policy.empty()) {
                    thread.Policy = was.Policy;
                    thread.HasPriority = was.HasPriority;
                    thread.Priority = was.Priority;
                }
                thread.Name = thread.Name.empty() ? was.Name : thread.Name;
                thread.Process = thread.Process.empty() ? was.Process : thread.Process;
            }
            file.Facts.Threads[thread.Tid] = std::move(thread);
        }
    }
}

// The file as the tools read every side file: a regular file beside the
// report, not through a link, never waited on, and not larger than the limit.
bool ReadScheduleText(const std::string& path, std::string& text)
{
    std::string why;
    return ReadSideFile(path, MaxFileBytes, text, why) == FileRead::Read;
}

// Bytes outside printable ASCII become "?", one for each byte, and so does the single quote, which
// would otherwise end the quoted thread name early.
std::string Printable(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        out += c >= 0x20 && c < 0x7f && c != '\'' ? c : '?';
    }
    return out;
}

}  // namespace

std::string SchedulePath(const std::string& reportPath)
{
    return SidePath(reportPath, ".sched");
}

// The result holds its own copies of names and numbers, so `text` need not outlive the call.
ScheduleText ParseSchedule(std::string_view text)
{
    ScheduleText file;
    Fields fields;
    bool first = true;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A line cut short at the end of a file read in part is not read.
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (first) {
            // Compared after the carriage return is removed, so both line-end styles match. On a
            // mismatch Titled stays false and JoinSchedule refuses the result.
            if (line != Title) {
                return file;
            }
            file.Titled = true;
            first = false;
            continue;
        }
        Split(line, fields);
        ReadLine(fields, file);
    }
    return file;
}

bool JoinSchedule(const ScheduleText& file, Report& report)
{
    if (!file.Titled || file.Edges.empty()) {
        return false;
    }
    const std::vector<double>& edges = file.Edges;
    // The (n+1)-th edge opens the report's n-th period (0-based): a time
    // after it is that period's start plus the time since.
    auto toReport = [&](double at) {
        // The search needs Edges in ascending order; ParseSchedule keeps them as the file lists
        // them. With edges 100, 200 and 300, a time of 250 lands on edge 1 and becomes
        // Periods[1].StartUs + 50. A time of 90, before the first edge, uses edge 0 and comes out
        // 10 before the first period's start.
        const auto after = std::upper_bound(edges.begin(), edges.end(), at);
        size_t edge = after == edges.begin() ? 0 : static_cast<size_t>(after - edges.begin()) - 1;
        double base = 0;
        if (report.Periods.empty()) {
            edge = 0;
        } else if (edge < report.Periods.size()) {
            base = report.Periods[edge].StartUs;
        } else {
            // Past the last period, times count from the edge that closes it. With two periods and
            // edges 100, 200, 300 and 400, a time of 450 is taken from edge 2 and lands 150 after
            // the last period's end.
            edge = std::min(edge, report.Periods.size());
            const Period& last = report.Periods.back();
            base = last.StartUs + last.Us;
        }
        return base + (at - edges[edge]);
    };
    // Work is done on a copy, and the report's schedule is replaced in one step at the end.
    Schedule joined = file.Facts;
    for (ScheduleSwitch& line : joined.Switches) {
        line.AtUs = toReport(line.AtUs);
    }
    for (ScheduleWake& line : joined.Wakes) {
        line.AtUs = toReport(line.AtUs);
    }
    auto byTime = [](const auto& a, const auto& b) { return a.AtUs < b.AtUs; };
    // Sorting must follow the conversion, because rounded period starts can swap neighbours. With
    // edges 0 and 100.04 but a second period starting at 100.0, time 100.03 stays 100.03 while
    // 100.04 becomes 100.0. The stable sort keeps file order for equal times.
    std::stable_sort(joined.Switches.begin(), joined.Switches.end(), byTime);
    std::stable_sort(joined.Wakes.begin(), joined.Wakes.end(), byTime);
    joined.Present = true;
    report.Sched = std::move(joined);
    return true;
}

std::string DescribeScheduleThread(const ScheduleThread& thread)
{
    std::string text = "tid " + std::to_string(thread.Tid);
    if (!thread.Name.empty()) {
        text += ", thread '" + Printable(thread.Name) + "'";
    }
    if (!thread.Process.empty()) {
        text += " of process " + Printable(thread.Process);
    }
    if (thread.Pid != NoValue) {
        text += " (pid " + std::to_string(thread.Pid) + ")";
    }
    if (!thread.Policy.empty()) {
        text += ", " + Printable(thread.Policy);
        // On Linux the static priority matters for these two real-time policies, so the number is
        // left out after others.
        if (thread.HasPriority && (thread.Policy == "SCHED_FIFO" || thread.Policy == "SCHED_RR")) {
            text += " " + std::to_string(thread.Priority);
        }
    }
    return text;
}

bool AddScheduleFile(const std::string& reportPath, Report& report)
{
    std::string text;
    if (!ReadScheduleText(SchedulePath(reportPath), text) || !JoinSchedule(ParseSchedule(text), report)) {
        return false;
    }
    for (const auto& entry : report.Sched.Threads) {
        // Names already in ThreadNames win. A thread known only by its pid or policy adds nothing,
        // which leaves an existing extra name in place.
        if (report.ThreadNames.count(entry.first) == 0 && (!entry.second.Name.empty() || !entry.second.Process.empty())) {
            report.ExtraThreadNames[entry.first] = DescribeScheduleThread(entry.second);
        }
    }
    return true;
}

}  // namespace inspect
