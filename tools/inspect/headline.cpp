/*
 * Condenses an inspection into one sentence and one line of marks. For the sentence, each late
 * period with kernel events is reduced to a Blame key, the keys are counted in a map together with
 * their time, and the most frequent key is put into words; periods without kernel events are
 * counted apart. The strip cuts the periods into equal blocks, whose size PeriodsPerMark works
 * out, and gives each block its most serious mark.
 */
#include "headline.h"

#include <map>
#include <tuple>

#include "output_format.h"

namespace inspect {

namespace {

// What makes two late periods "the same": the cause, and the thread or the
// driver it names (a driver's index plus 1; 0 for none).
struct Blame {
    Cause Why;
    uint32_t Who;
    bool operator<(const Blame& other) const { return std::tie(Why, Who) < std::tie(other.Why, other.Who); }
};

// A period blamed on another thread but without a culprit, or on interrupts but without routines,
// gets 0 and so shares a group with others of that cause. The driver index is raised by 1 to keep
// driver 0 apart from "none".
Blame BlameOf(const LatePeriod& late)
{
    if (late.Why == Cause::AnotherThread && late.HasCulprit) {
        return {late.Why, late.Culprit};
    }
    if (late.Why == Cause::Interrupts && !late.Routines.empty()) {
        return {late.Why, late.Routines.front().Driver + 1};
    }
    return {late.Why, 0};
}

// The time listed for the period's main cause. If the list has no entry for it, the overrun stands
// in, or 0 for a period that was not late.
double TimeOf(const LatePeriod& late)
{
    for (const CauseTime& cause : late.Causes) {
        if (cause.Why == late.Why) {
            return cause.Us;
        }
    }
    return late.Late ? late.OverUs : 0;
}

}  // namespace

std::string Headline(const Report& report, const Inspection& inspection)
{
    const size_t flagged = inspection.LatePeriods.size();
    if (flagged == 0) {
        return "No late period and no engine error in " + Count(report.Periods.size(), "period", "periods");
    }
    std::map<Blame, std::pair<size_t, double>> groups;  // periods, their time
    size_t without = 0;
    for (const LatePeriod& late : inspection.LatePeriods) {
        if (!late.KernelEvents) {
            ++without;
            continue;
        }
        auto& group = groups[BlameOf(late)];
        ++group.first;
        group.second += TimeOf(late);
    }
    std::string text = std::to_string(flagged) + (flagged == 1 ? " late period" : " late periods");
    if (groups.empty()) {
        return text + ", none with kernel events: the kernel trace kept nothing of them";
    }
    auto most = groups.begin();
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        // The commonest; of as common ones, the one that took the most time.
        if (it->second.first > most->second.first ||
            (it->second.first == most->second.first && it->second.second > most->second.second)) {
            // Both comparisons are strict, so on a full tie the group that sorts first by cause
            // and then by thread or driver stays.
            most = it;
        }
    }
    const Blame blame = most->first;
    const size_t count = most->second.first;
    text = std::to_string(count) + " of " + text + ": " + CauseName(blame.Why);
    if (blame.Why == Cause::AnotherThread && blame.Who != 0) {
        text += ", " + ThreadLabel(report, blame.Who);
    } else if (blame.Why == Cause::Interrupts && blame.Who != 0) {
        // The key holds the driver but not the kind of routine, so the kind is read from the first
        // late period in this group.
        for (const LatePeriod& late : inspection.LatePeriods) {
            if (late.KernelEvents && late.Why == blame.Why && BlameOf(late).Who == blame.Who) {
                text += ", most of all " + std::string(KindName(late.Routines.front().Kind)) + " " +
                        DriverLabel(report, blame.Who - 1);
                break;
            }
        }
    }
    // Mean time per period of the group: 100000 us over 10 periods gives 10.0 ms.
    const double ms = most->second.second / static_cast<double>(count) / 1000.0;
    if (ms > 0) {
        text += ", " + Fixed(ms, 1) + " ms" + (count == 1 ? "" : " each on average");
    }
    if (without > 0) {
        text += "; " + std::to_string(without) + " without kernel events";
    }
    return text;
}

size_t PeriodsPerMark(size_t periods, size_t width)
{
    // Rounded up so that the marks fit the width: 1000 periods at width 80 give 13 per mark and 77
    // marks, where rounding down to 12 would need 84.
    return width == 0 ? periods : (periods + width - 1) / width;
}

std::string PeriodStrip(const Report& report, const Inspection& inspection, size_t width)
{
    const size_t periods = report.Periods.size();
    const size_t per = PeriodsPerMark(periods, width);
    std::string strip;
    for (size_t first = 0; per > 0 && first < periods; first += per) {
        char mark = '.';
        bool covered = false;
        for (size_t p = first; p < first + per && p < periods; ++p) {
            // A period beyond the end of the coverage list counts as covered, so missing coverage
            // data does not turn into '-'.
            covered = covered || p >= inspection.Kernel.Kernel.size() || inspection.Kernel.Kernel[p] != 0;
            if (p < inspection.Late.size() && inspection.Late[p] != 0) {
                mark = '!';
            } else if (mark != '!' && p < inspection.Flagged.size() && inspection.Flagged[p] != 0) {
                mark = 'e';
            }
        }
        // A late or engine error mark outranks missing coverage; '-' appears where the block has
        // neither and no covered period.
        strip += mark == '.' && !covered ? '-' : mark;
    }
    return strip;
}

}  // namespace inspect
