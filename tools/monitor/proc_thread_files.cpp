/*
 * Parses the text of a thread's /proc files (comm, status and stat) and words a thread for a
 * report. The parsers work on text the caller has read and open nothing themselves. What cannot be
 * parsed shows as false, as 0 for a process id, or as ThreadFacts fields left as they were. Names
 * are stored raw and cleaned only when DescribeThread writes them.
 */
#include "proc_thread_files.h"

#include <sched.h>

#include <climits>

namespace monitor {

namespace {

// Any process names its threads as it likes: the names reach a terminal,
// so control bytes (an escape sequence) become '?'.
std::string Printable(std::string text)
{
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
            c = '?';
        }
    }
    return text;
}

// Leading digits, with a '-' when `negative` is allowed; false without a
// digit or past an int.
bool ParseLeadingInt(std::string_view text, bool negative, int& value)
{
    const bool minus = negative && !text.empty() && text[0] == '-';
    if (minus) {
        text.remove_prefix(1);
    }
    long long magnitude = 0;
    size_t digits = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        magnitude = magnitude * 10 + (text[digits] - '0');
        // Checked after each digit, so the long long cannot overflow however long the text is. The
        // limit is the same for both signs: -2147483647 is the lowest value accepted.
        if (magnitude > INT_MAX) {
            return false;
        }
    }
    if (digits == 0) {
        return false;
    }
    value = static_cast<int>(minus ? -magnitude : magnitude);
    return true;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool ParseProcId(std::string_view text, int& id)
{
    int value = 0;
    // The whole text must be digits, unlike in ParseLeadingInt: "12a", an empty text and "0" are
    // refused, and id keeps its value.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos ||
        !ParseLeadingInt(text, false, value) || value <= 0) {
        return false;
    }
    id = value;
    return true;
}

bool ParseComm(std::string_view comm, std::string& name)
{
    if (comm.empty()) {
        return false;
    }
    // Without a line end find gives npos, and substr then takes the whole text.
    name.assign(comm.substr(0, comm.find('\n')));
    return true;
}

int ParseStatusProcess(std::string_view status)
{
    constexpr std::string_view Key = "Tgid:";
    for (size_t start = 0; start < status.size();) {
        const size_t end = status.find('\n', start);
        std::string_view line = status.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Matches at the start of a line only. "Tgid:\t1234" gives 1234; a line without a number
        // gives 0, the same as no such line.
        if (line.substr(0, Key.size()) == Key) {
            line.remove_prefix(Key.size());
            while (!line.empty() && IsSpace(line.front())) {
                line.remove_prefix(1);
            }
            int pid = 0;
            return ParseLeadingInt(line, false, pid) ? pid : 0;
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return 0;
}

void ParseStatScheduling(std::string_view stat, ThreadFacts& facts)
{
    // "<tid> (<name>) <state> ...": the name may hold spaces, parentheses
    // and line ends, and nothing after it holds a ')', so the fields start
    // after the last one. The name is field 2, the state field 3.
    const size_t close = stat.rfind(')');
    if (close == std::string_view::npos) {
        return;
    }
    stat.remove_prefix(close + 1);
    // Counts on from the state as field 3. In "7 (a) b) S 1" the cut after the last ')' leaves " S
    // 1", so S is field 3 and 1 is field 4.
    for (int number = 3; number <= 41; ++number) {
        while (!stat.empty() && IsSpace(stat.front())) {
            stat.remove_prefix(1);
        }
        if (stat.empty()) {
            // A text that ends early keeps whatever was set before; priority and policy not
            // reached stay as the caller had them.
            return;
        }
        size_t length = 0;
        while (length < stat.size() && !IsSpace(stat[length])) {
            ++length;
        }
        const std::string_view field = stat.substr(0, length);
        stat.remove_prefix(length);
        // In proc's stat, field 40 is the real-time priority and field 41 the scheduling policy.
        if (number == 40) {
            ParseLeadingInt(field, true, facts.Priority);
        } else if (number == 41) {
            ParseLeadingInt(field, true, facts.Policy);
        }
    }
}

namespace {

const char* PolicyName(int policy)
{
    switch (policy) {
    case SCHED_FIFO:
        return "SCHED_FIFO";
    case SCHED_RR:
        return "SCHED_RR";
    case SCHED_BATCH:
        return "SCHED_BATCH";
    case SCHED_IDLE:
        return "SCHED_IDLE";
    default:
        // Other policies, SCHED_OTHER among them, have no name here, and DescribeThread then
        // leaves the policy out.
        return nullptr;
    }
}

}  // namespace

std::string DescribeThread(const ThreadFacts& facts)
{
    std::string text = "tid " + std::to_string(facts.Tid) + ", thread '" + Printable(facts.Name) + "' of process " +
                       Printable(facts.ProcessName) + " (pid " + std::to_string(facts.Pid) + ")";
    if (const char* policy = PolicyName(facts.Policy)) {
        text += ", ";
        text += policy;
        // Only these two policies use the real-time priority, so the text ends in "SCHED_FIFO 88"
        // but in a bare "SCHED_BATCH".
        if (facts.Policy == SCHED_FIFO || facts.Policy == SCHED_RR) {
            text += " " + std::to_string(facts.Priority);
        }
    }
    return text;
}

std::string DescribeEndedThread(int tid)
{
    return "tid " + std::to_string(tid) + " (ended before the report)";
}

}  // namespace monitor
