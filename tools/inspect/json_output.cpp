#include "json_output.h"

#include "period_markers.h"

namespace inspect {

namespace {

using Json = nlohmann::ordered_json;

Json ThreadJson(const Report& report, uint32_t thread)
{
    Json entry;
    entry["tid"] = thread;
    const std::string* name = ThreadName(report, thread);
    entry["name"] = name != nullptr ? Json(Utf8(*name)) : Json(nullptr);
    return entry;
}

const char* PlacementName(Placement where)
{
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
    if (report.Tallies.Present) {
        const Footer& t = report.Tallies;
        footer = Json{{"buffers", t.Buffers},           {"events", t.Events},
                      {"lostEvents", t.Lost},           {"threadEvents", t.ThreadEvents},
                      {"interruptEvents", t.InterruptEvents}, {"zentEvents", t.ZentEvents},
                      {"unknownEvents", t.UnknownEvents}};
    }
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
    if (verdict.HasWorst) {
        const Period& period = report.Periods[verdict.Worst];
        worst = Json{{"period", verdict.Worst + 1},
                     {"us", period.Us},
                     {"startSeconds", StartSeconds(period)},
                     {"line", period.Line},
                     {"endTick", period.EndTick}};
    }
    return Json{{"periods", verdict.Periods},
                {"nominalUs", verdict.NominalUs},
                {"tolerancePercent", inspection.Options.TolerancePercent},
                {"lateThresholdUs", verdict.LateThresholdUs},
                {"late", verdict.Late},
                {"engineErrors", verdict.EngineErrors},
                {"latePeriods", verdict.Flagged},
                {"worst", worst},
                {"ticksPerUs", verdict.TicksPerUs > 0 ? Json(verdict.TicksPerUs) : Json(nullptr)},
                {"interruptUs", verdict.InterruptUs}};
}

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

Json LatePeriodsJson(const Report& report, const Inspection& inspection)
{
    Json periods = Json::array();
    for (const LatePeriod& late : inspection.LatePeriods) {
        const Period& period = report.Periods[late.Period];
        Json routines = Json::array();
        for (const LateRoutine& routine : late.Routines) {
            routines.push_back(Json{{"kind", KindName(routine.Kind)},
                                    {"driver", DriverLabel(report, routine.Driver)},
                                    {"us", routine.Us},
                                    {"usualUs", routine.UsualUs}});
        }
        Json threads = Json::array();
        for (const LateThread& thread : late.Threads) {
            Json entry = ThreadJson(report, thread.Thread);
            entry["us"] = thread.Us;
            entry["usualUs"] = thread.UsualUs;
            threads.push_back(entry);
        }
        Json running = Json::array();
        for (uint32_t i = 0; i < period.RunningCount; ++i) {
            running.push_back(ThreadJson(report, report.Running[period.FirstRunning + i]));
        }
        Json markers = Json::array();
        const auto range = MarkersOfPeriod(report, late.Period);
        for (size_t i = range.first; i < range.second; ++i) {
            const Marker& marker = report.Markers[i];
            if (marker.Where == Placement::InPeriod) {
                markers.push_back(Json{{"marker", MarkerName(marker.Kind)},
                                       {"code", marker.Code},
                                       {"atUs", marker.HasTime ? Json(marker.TimeUs - period.StartUs) : Json(nullptr)}});
            }
        }
        periods.push_back(Json{{"period", late.Period + 1},
                               {"line", period.Line},
                               {"startSeconds", StartSeconds(period)},
                               {"us", period.Us},
                               {"overUs", late.OverUs},
                               {"late", late.Late},
                               {"engineError", late.EngineError},
                               {"cause", CauseName(late.Why)},
                               {"culprit", late.HasCulprit ? ThreadJson(report, late.Culprit) : Json(nullptr)},
                               {"engineThreadLonger", late.EngineThreadLonger},
                               {"interruptUs", late.InterruptUs},
                               {"usualInterruptUs", late.UsualInterruptUs},
                               {"routines", routines},
                               {"threads", threads},
                               {"runningAtEdge", running},
                               {"markers", markers}});
    }
    return periods;
}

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

Json PeriodsJson(const Report& report, const Inspection& inspection)
{
    Json periods = Json::array();
    for (uint32_t index = 0; index < report.Periods.size(); ++index) {
        const Period& period = report.Periods[index];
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
                               {"orderMessages", period.OrderMessages}});
    }
    return periods;
}

Json MarkersJson(const Report& report)
{
    Json markers = Json::array();
    for (const Marker& marker : report.Markers) {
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

nlohmann::ordered_json InspectionJson(const Report& report, const Inspection& inspection, const OutputOptions& options)
{
    Json problems = Json::array();
    for (const Diagnostic& diagnostic : report.Diagnostics) {
        problems.push_back(Json{{"line", diagnostic.Line}, {"message", Utf8(diagnostic.Message)}});
    }
    Json engine = inspection.HasEngineThread ? ThreadJson(report, inspection.EngineThread) : Json(nullptr);
    return Json{{"report", ReportJson(report, options)},
                {"problemCount", report.DiagnosticCount},
                {"problems", problems},
                {"verdict", VerdictJson(report, inspection)},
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
    out << InspectionJson(report, inspection, options).dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace inspect
