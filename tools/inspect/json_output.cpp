/*
 * Builds one JSON tree from a report and its inspection, then prints it. InspectionJson calls one
 * helper per section, and those for late periods call further helpers for causes, threads, engine
 * and markers; ThreadJson is the shared base wherever a thread is described. The helpers only read
 * their arguments and use indices of the inspection to look into the report, so both must belong
 * together. Periods are counted from 0 in memory and from 1 in the output, and a figure that is
 * not known is mostly written as null. WriteJson rounds the finished tree just before printing it.
 */
#include "json_output.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "period_markers.h"
#include "verdict_text.h"

namespace inspect {

namespace {

using Json = nlohmann::ordered_json;

// Figures computed in binary floating point carry noise in their last
// digits (5868.500000000001 for 5868.5): each is written as the nearest
// double to its 12 significant digits, which the writer then prints in its
// shortest form. No figure of a report has more digits than that.
void WithoutFloatNoise(Json& value)
{
    // Integers fail this test and keep all their digits; only values stored as floating point are
    // rounded.
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // NaN and infinity are left as they are; the JSON writer prints them as null.
        if (std::isfinite(number)) {
            // 32 characters are ample: a sign, 12 digits, a point, an exponent such as e+308 and
            // the closing zero take 20. Printing and reading back use the same C locale, so the
            // decimal point agrees.
            char text[32];
            std::snprintf(text, sizeof text, "%.12g", number);
            value = std::strtod(text, nullptr);
        }
    } else if (value.is_structured()) {
        // Iterating an object yields its values, not its keys, so one loop serves arrays and
        // objects. The reference makes the change land in the tree itself.
        for (Json& element : value) {
            WithoutFloatNoise(element);
        }
    }
}

// The fields that describe a thread wherever one appears. Callers add their own figures to the
// object returned, so a new key here must not clash with theirs, such as "us", "cpu" or "basis".
Json ThreadJson(const Report& report, uint32_t thread)
{
    Json entry;
    entry["tid"] = thread;
    const std::string* name = ThreadName(report, thread);
    entry["name"] = name != nullptr ? Json(Utf8(*name)) : Json(nullptr);
    // What the schedule side file knows of it.
    const auto known = report.Sched.Threads.find(thread);
    // For a thread the schedule does not know, these five keys are absent, not null. A null among
    // them means that the thread is known but this fact is not.
    if (known != report.Sched.Threads.end()) {
        const ScheduleThread& facts = known->second;
        // An empty text counts as not known and becomes null, so readers need not tell "" from a
        // missing name.
        auto text = [](const std::string& value) { return value.empty() ? Json(nullptr) : Json(Utf8(value)); };
        entry["threadName"] = text(facts.Name);
        entry["process"] = text(facts.Process);
        // NoValue is an in-memory marker for a missing number and must not reach the output as if
        // it were a process id.
        entry["pid"] = facts.Pid == NoValue ? Json(nullptr) : Json(facts.Pid);
        entry["policy"] = text(facts.Policy);
        entry["priority"] = facts.HasPriority ? Json(facts.Priority) : Json(nullptr);
    }
    return entry;
}

// A thread that held a processor, and for how long. Its "kernelPriority" comes from this stretch
// and stands beside the "priority" that ThreadJson takes from the thread's schedule facts.
Json HeldJson(const Report& report, const HeldOff& held)
{
    Json entry = ThreadJson(report, held.Thread);
    entry["cpu"] = held.Cpu == NoValue ? Json(nullptr) : Json(held.Cpu);
    entry["kernelPriority"] = held.Priority == NoValue ? Json(nullptr) : Json(held.Priority);
    entry["us"] = held.Us;
    return entry;
}

// The engine's states in a period, and the step to its waker, from the
// schedule side file; null without one.
Json StatesJson(const Report& report, const LatePeriod& late)
{
    const EngineStates& states = late.States;
    // Known is set by AddStates, which runs only where the schedule shows the engine in this
    // period. Null therefore also appears for single periods of a report that has a schedule.
    if (!states.Known) {
        return nullptr;
    }
    const EngineSchedule& p = states.Period;
    const EngineSchedule& u = states.Usual;
    Json held = Json::array();
    for (const HeldOff& h : p.Held) {
        held.push_back(HeldJson(report, h));
    }
    Json waker = nullptr;
    // Without a step to a waker its fields hold nothing to report, so the whole entry stays null.
    // The holder is optional in turn: a waker can be found with no thread that held it back.
    if (p.Step.Found) {
        waker = ThreadJson(report, p.Step.Waker);
        waker["wokenAtUs"] = p.Step.WokenAtUs;
        waker["readyUs"] = p.Step.ReadyUs;
        waker["diskUs"] = p.Step.DiskUs;
        waker["ownProcess"] = states.WakerOwnProcess;
        waker["heldBy"] = p.Step.HasHolder ? HeldJson(report, p.Step.Holder) : Json(nullptr);
    }
    // A braced list in which each element is a pair starting with a string becomes a JSON object.
    // The ordered type keeps the keys in the order written here.
    return Json{{"runUs", p.RunUs},
                {"usualRunUs", u.RunUs},
                {"readyUs", p.ReadyUs},
                {"usualReadyUs", u.ReadyUs},
                {"userWaitUs", p.UserWaitUs + p.OtherUs},
                {"usualUserWaitUs", u.UserWaitUs},
                {"userWaits", p.UserWaits},
                {"diskUs", p.DiskUs},
                {"usualDiskUs", u.DiskUs},
                {"diskWaits", p.DiskWaits},
                {"pageIns", p.PageIns},
                {"wakerHeldUs", p.ChainUs},
                {"usualWakerHeldUs", u.ChainUs},
                {"interruptUs", p.InterruptUs},
                {"heldBy", held},
                {"waker", waker}};
}

const char* PlacementName(Placement where)
{
    // No default label, so a compiler that checks switches over enums can point out a new
    // enumerator. Unfinished shares the final return with values outside the enum.
    switch (where) {
    case Placement::BeforeFirstPeriod:
        return "before first period";
    case Placement::InPeriod:
        return "period";
    case Placement::LeftOut:
        return "left out";
    case Placement::Unfinished:
        break;
    }
    return "unfinished";
}

// What was seen outside the finished periods; ReportJson uses the same shape for the lines before
// the first period and for the unfinished one.
Json StrayJson(const Stray& stray)
{
    return Json{{"eventLines", stray.EventLines}, {"markers", stray.Markers}, {"engineError", stray.EngineError}};
}

Json ReportJson(const Report& report, const OutputOptions& options)
{
    Json files = Json::array();
    for (const std::string& file : report.TraceFiles) {
        files.push_back(Utf8(file));
    }
    Json footer = nullptr;
    // Without a footer the entry is null, so that missing tallies are not read as counts of 0.
    if (report.Tallies.Present) {
        const Footer& t = report.Tallies;
        footer = Json{{"buffers", t.Buffers},           {"events", t.Events},
                      {"lostEvents", t.Lost},           {"threadEvents", t.ThreadEvents},
                      {"interruptEvents", t.InterruptEvents}, {"zentEvents", t.ZentEvents},
                      {"unknownEvents", t.UnknownEvents}};
    }
    // The report's name goes in as given, while the trace files pass through Utf8. A caller that
    // prints the tree from InspectionJson itself has to choose an error handler as WriteJson does,
    // because the default one throws on bytes that are not UTF-8.
    return Json{{"name", options.ReportName},
                {"lines", report.LineCount},
                {"title", report.TitleSeen},
                {"traceFiles", files},
                {"cutShort", report.CutShort},
                {"footer", footer},
                {"orderMessages", report.OrderMessages},
                {"leftOutPeriods", report.LeftOutPeriods},
                {"beforeFirstPeriod", StrayJson(report.BeforeFirst)},
                {"unfinishedPeriod", StrayJson(report.Unfinished)}};
}

Json VerdictJson(const Report& report, const Inspection& inspection)
{
    const Verdict& verdict = inspection.Summary;
    Json worst = nullptr;
    // A report without periods has no worst one. Worst is then still 0 and would index an empty
    // vector.
    if (verdict.HasWorst) {
        const Period& period = report.Periods[verdict.Worst];
        worst = Json{{"period", verdict.Worst + 1},
                     {"us", period.Us},
                     {"startSeconds", StartSeconds(period)},
                     {"line", period.Line},
                     {"endTick", period.EndTick}};
    }
    // "late" counts by length alone, "latePeriods" also takes in engine errors. With 5 periods too
    // long, 2 with an engine error and 1 of them both, the fields read 5, 2 and 6.
    return Json{{"periods", verdict.Periods},
                {"nominalUs", verdict.NominalUs},
                {"tolerancePercent", inspection.Options.TolerancePercent},
                {"lateThresholdUs", verdict.LateThresholdUs},
                {"late", verdict.Late},
                {"engineErrors", verdict.EngineErrors},
                {"latePeriods", verdict.Flagged},
                {"worst", worst},
                {"ticksPerUs", verdict.TicksPerUs > 0 ? Json(verdict.TicksPerUs) : Json(nullptr)},
                {"interruptUs", verdict.InterruptUs},
                {"latePeriodsWithoutKernelEvents", verdict.FlaggedWithoutKernel}};
}

Json CoverageJson(const Inspection& inspection)
{
    const Coverage& coverage = inspection.Kernel;
    // First and Last mean something only when a period is covered, hence the nulls. Times are kept
    // in microseconds and written in seconds: 2500000 us becomes 2.5.
    return Json{{"firstPeriod", coverage.Any ? Json(coverage.First + 1) : Json(nullptr)},
                {"lastPeriod", coverage.Any ? Json(coverage.Last + 1) : Json(nullptr)},
                {"periodsWithKernelEvents", coverage.Covered},
                {"periodsWithoutKernelEvents", coverage.Without},
                {"coveredSeconds", coverage.CoveredUs / 1e6},
                {"totalSeconds", coverage.TotalUs / 1e6},
                {"text", CoverageText(coverage)}};
}

const char* BasisName(EngineBasis basis)
{
    // These texts are output that other tools may compare, unlike the free wording that EngineText
    // gives for the same choice.
    switch (basis) {
    case EngineBasis::NamedByHost:
        return "named by the host";
    case EngineBasis::LatestAtEdges:
        return "switched in last before the buffer edges";
    case EngineBasis::ListedAtEdges:
        return "listed running at the buffer edges";
    case EngineBasis::None:
        break;
    }
    return "none";
}

// One row per driver and kind, in the order of inspection.Drivers; a driver that ran both ISRs and
// DPCs has a row for each. The order carries meaning, since the most plausible cause comes first,
// so rows must not be sorted again here.
Json DriversJson(const Report& report, const Inspection& inspection)
{
    Json rows = Json::array();
    for (const DriverRow& row : inspection.Drivers) {
        rows.push_back(Json{{"kind", KindName(row.Kind)},
                            {"driver", DriverLabel(report, row.Driver)},
                            {"periods", row.Periods},
                            {"totalUs", row.TotalUs},
                            {"meanUs", row.MeanUs},
                            {"p99Us", row.P99Us},
                            {"maxUs", row.MaxUs},
                            {"maxPeriod", row.MaxPeriod + 1},
                            {"sharePercent", row.SharePercent},
                            {"usualUs", row.UsualUs},
                            {"lateAboveUsual", row.LateAboveUsual},
                            {"lateExcessUs", row.LateExcessUs}});
    }
    return rows;
}

// Keeps the order set by AddRoutines, most above usual first. The list is empty for a period
// without kernel events, because ExplainPeriod returns before filling it.
Json LateRoutinesJson(const Report& report, const LatePeriod& late)
{
    Json routines = Json::array();
    for (const LateRoutine& routine : late.Routines) {
        routines.push_back(Json{{"kind", KindName(routine.Kind)},
                                {"driver", DriverLabel(report, routine.Driver)},
                                {"us", routine.Us},
                                {"usualUs", routine.UsualUs}});
    }
    return routines;
}

// Lists all threads of the period, the idle thread and the engine's included, though neither can
// become the culprit in ThreadShares. The usual time is scaled to this period: a usual share of
// 0.2 in a period of 6000 us gives 1200.
Json LateThreadsJson(const Report& report, const LatePeriod& late)
{
    Json threads = Json::array();
    for (const LateThread& thread : late.Threads) {
        Json entry = ThreadJson(report, thread.Thread);
        entry["us"] = thread.Us;
        entry["usualUs"] = thread.UsualUs;
        threads.push_back(entry);
    }
    return threads;
}

Json RunningAtEdgeJson(const Report& report, const Period& period)
{
    Json running = Json::array();
    // A pair of the first thread and the number of them; a count of 0 gives an empty array and
    // nothing is read.
    const auto atEdge = RunningAtEdge(report, period);
    for (uint32_t i = 0; i < atEdge.second; ++i) {
        running.push_back(ThreadJson(report, atEdge.first[i]));
    }
    return running;
}

// The markers inside the period, their time since its start.
Json PeriodMarkersJson(const Report& report, const LatePeriod& late, const Period& period)
{
    Json markers = Json::array();
    // A half-open range of indices into report.Markers. The test on Where below still decides
    // which of them are written, so the range alone is not proof that a marker lies in the period.
    const auto range = MarkersOfPeriod(report, late.Period);
    for (size_t i = range.first; i < range.second; ++i) {
        const Marker& marker = report.Markers[i];
        if (marker.Where == Placement::InPeriod) {
            markers.push_back(Json{{"marker", MarkerName(marker.Kind)},
                                   {"code", marker.Code},
                                   {"atUs", marker.HasTime ? Json(marker.TimeUs - period.StartUs) : Json(nullptr)}});
        }
    }
    return markers;
}

// One field per cause that takes a share, 0 where it takes none.
Json SharesJson(const LatePeriod& late)
{
    // Zeros go in first, so each measured cause has its key, in the order of MeasuredCauses, even
    // when Shares is empty. Shares is the copy NameCause takes before it drops small causes: with
    // 500 us to explain, a share of 40 falls below the tenth needed for Causes but still shows
    // here.
    Json shares = Json::object();
    for (const Cause cause : MeasuredCauses) {
        shares[CauseField(cause)] = 0.0;
    }
    for (const CauseTime& share : late.Shares) {
        shares[CauseField(share.Why)] = share.Us;
    }
    return shares;
}

Json CulpritJson(const Report& report, const LatePeriod& late)
{
    Json culprit = nullptr;
    // NameCause sets a culprit when another thread is the named cause, or when a thread held the
    // waker back.
    if (late.HasCulprit) {
        culprit = ThreadJson(report, late.Culprit);
    } else {
        // Another thread may still be listed as a lesser cause. With 1000 us to explain, 600 from
        // interrupts and 200 from a thread, the cause is interrupts and that thread is written as
        // culprit. Causes of 0 us are already gone from the list, so the empty placeholder of
        // ThreadShares does not turn up as thread 0.
        for (const CauseTime& share : late.Causes) {
            if (share.Why == Cause::AnotherThread) {
                culprit = ThreadJson(report, share.Thread);
            }
        }
    }
    return culprit;
}

Json EngineJson(const LatePeriod& late)
{
    // The figures default to 0, which would read as an engine that did not run, so null is written
    // unless they are known.
    if (!late.Engine.Known) {
        return nullptr;
    }
    const EngineFigures& e = late.Engine;
    return Json{{"runUs", e.RunUs},       {"usualRunUs", e.UsualRunUs}, {"offUs", e.OffUs},
                {"usualOffUs", e.UsualOffUs}, {"waitUs", e.WaitUs},     {"waitFromUs", e.WaitFromUs},
                {"waitIdle", e.WaitIdle}, {"heldUs", e.HeldUs},         {"usualHeldUs", e.UsualHeldUs}};
}

// One entry per flagged period, in time order, including those on time but with an engine error.
// Such a period can have a negative "overUs": at a nominal 5800 us and 10 percent tolerance, one
// of 5700 us has -100 there and a "targetUs" of 580.
Json LatePeriodsJson(const Report& report, const Inspection& inspection)
{
    Json periods = Json::array();
    for (const LatePeriod& late : inspection.LatePeriods) {
        const Period& period = report.Periods[late.Period];
        // "causeId" and the keys of "causeUs" both come from CauseField, so a reader can look up
        // the share of a measured cause. Without kernel events the interrupt times, the target and
        // the shares stay 0 because they were not measured; "kernelEvents" tells this apart from a
        // true 0.
        periods.push_back(Json{{"period", late.Period + 1},
                               {"line", period.Line},
                               {"startSeconds", StartSeconds(period)},
                               {"us", period.Us},
                               {"overUs", late.OverUs},
                               {"late", late.Late},
                               {"engineError", late.EngineError},
                               {"kernelEvents", late.KernelEvents},
                               {"cause", CauseName(late.Why)},
                               {"causeId", CauseField(late.Why)},
                               {"verdict", CausesText(report, late)},
                               {"targetUs", late.TargetUs},
                               {"causeUs", SharesJson(late)},
                               {"culprit", CulpritJson(report, late)},
                               {"engine", EngineJson(late)},
                               {"states", StatesJson(report, late)},
                               {"interruptUs", late.InterruptUs},
                               {"usualInterruptUs", late.UsualInterruptUs},
                               {"routines", LateRoutinesJson(report, late)},
                               {"threads", LateThreadsJson(report, late)},
                               {"runningAtEdge", RunningAtEdgeJson(report, period)},
                               {"markers", PeriodMarkersJson(report, late, period)}});
    }
    return periods;
}

// One entry per deck state in inspection.Deck, in that order; a state without periods has no entry
// there, so readers must not rely on a fixed count or position.
Json DeckJson(const Inspection& inspection)
{
    Json groups = Json::array();
    for (const DeckGroup& group : inspection.Deck) {
        groups.push_back(Json{{"state", DeckStateName(group.State)},
                              {"periods", group.Periods},
                              {"medianUs", group.MedianUs},
                              {"late", group.Late},
                              {"engineErrors", group.EngineErrors},
                              {"meanInterruptPercent", group.MeanInterruptPercent},
                              {"p99Us", group.P99Us},
                              {"maxUs", group.MaxUs}});
    }
    return groups;
}

// Every period, flagged or not, for tools that draw or count for themselves. Late and
// Kernel.Kernel hold one element per period and are read at the same index, so an inspection of
// another report would mismatch or read past their end.
Json PeriodsJson(const Report& report, const Inspection& inspection)
{
    Json periods = Json::array();
    for (uint32_t index = 0; index < report.Periods.size(); ++index) {
        const Period& period = report.Periods[index];
        // The marks are stored as bytes; comparing them with 0 makes them true and false in JSON,
        // not 1 and 0. "late" is about length only, with an engine error in its own field.
        periods.push_back(Json{{"period", index + 1},
                               {"line", period.Line},
                               {"startUs", period.StartUs},
                               {"endTick", period.EndTick},
                               {"ticks", period.Ticks},
                               {"us", period.Us},
                               {"ms", period.Ms},
                               {"isrUs", period.IsrUs},
                               {"dpcUs", period.DpcUs},
                               {"timerDpcUs", period.TimerDpcUs},
                               {"interruptPercent", InterruptPercent(period)},
                               {"late", inspection.Late[index] != 0},
                               {"engineError", period.EngineError},
                               {"deck", DeckStateName(period.Deck)},
                               {"videoSyncs", period.VideoSyncs},
                               {"eventLines", period.EventLines},
                               {"kernelEvents", inspection.Kernel.Kernel[index] != 0},
                               {"orderMessages", period.OrderMessages}});
    }
    return periods;
}

// All markers of the report, also those outside any period. Times here are on the report's own
// scale, while PeriodMarkersJson subtracts the period's start: a marker at 12500 us in a period
// starting at 12000 has "timeUs" 12500 here and "atUs" 500 there.
Json MarkersJson(const Report& report)
{
    Json markers = Json::array();
    for (const Marker& marker : report.Markers) {
        // The period's index is used only for a marker placed in one; for the others null keeps a
        // meaningless number out.
        markers.push_back(Json{{"marker", MarkerName(marker.Kind)},
                               {"code", marker.Code},
                               {"line", marker.Line},
                               {"where", PlacementName(marker.Where)},
                               {"period", marker.Where == Placement::InPeriod ? Json(marker.Period + 1) : Json(nullptr)},
                               {"timeUs", marker.HasTime ? Json(marker.TimeUs) : Json(nullptr)}});
    }
    return markers;
}

}  // namespace

// Returns the tree with its figures unrounded; the rounding is done by WriteJson, so a caller
// using this directly sees the full binary values.
nlohmann::ordered_json InspectionJson(const Report& report, const Inspection& inspection, const OutputOptions& options)
{
    Json problems = Json::array();
    for (const Diagnostic& diagnostic : report.Diagnostics) {
        problems.push_back(Json{{"line", diagnostic.Line}, {"message", Utf8(diagnostic.Message)}});
    }
    Json engine = nullptr;
    // Without an engine thread the entry is null, since thread id 0 would look like a real choice.
    if (inspection.HasEngineThread) {
        engine = ThreadJson(report, inspection.EngineThread);
        engine["basis"] = BasisName(inspection.Engine.Basis);
        engine["edges"] = inspection.Engine.Edges;
        engine["switchedInLastAt"] = inspection.Engine.LatestAt;
        engine["text"] = EngineText(report, inspection.Engine);
    }
    // "problemCount" is the report's own counter and not taken from the length of "problems";
    // readers should use each for what it is.
    return Json{{"report", ReportJson(report, options)},
                {"problemCount", report.DiagnosticCount},
                {"problems", problems},
                {"verdict", VerdictJson(report, inspection)},
                {"coverage", CoverageJson(inspection)},
                {"engineThread", engine},
                {"drivers", DriversJson(report, inspection)},
                {"latePeriods", LatePeriodsJson(report, inspection)},
                {"deck", DeckJson(inspection)},
                {"periods", PeriodsJson(report, inspection)},
                {"markers", MarkersJson(report)}};
}

void WriteJson(std::ostream& out, const Report& report, const Inspection& inspection, const OutputOptions& options)
{
    // The report's name is the user's path, which need not be UTF-8:
    // replace what is not, rather than fail.
    Json json = InspectionJson(report, inspection, options);
    // Done once on the whole tree and before printing, so that no helper has to round its own
    // figures.
    WithoutFloatNoise(json);
    out << json.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace inspect
