#include "verdict_text.h"

#include <cstdio>

#include "output_format.h"

namespace inspect {

std::string Duration(double us)
{
    char text[48];
    if (us >= 1000) {
        std::snprintf(text, sizeof(text), "%.1f ms", us / 1000);
    } else if (us >= 10) {
        std::snprintf(text, sizeof(text), "%.2f ms", us / 1000);
    } else {
        std::snprintf(text, sizeof(text), "%.0f us", us);
    }
    return text;
}

std::string CauseText(const Report& report, const LatePeriod& late, const CauseTime& cause)
{
    std::string text = std::string(CauseName(cause.Why)) + ": ";
    const EngineFigures& engine = late.Engine;
    switch (cause.Why) {
    case Cause::NoKernelEvents:
        return text + "the kernel trace kept no event of this period, so the report cannot tell what took its time";
    case Cause::Interrupts: {
        text += "ISRs and DPCs took " + Duration(late.InterruptUs) + ", usual " + Duration(late.UsualInterruptUs);
        const auto routines = RoutinesAboveUsual(late, 1);
        if (!routines.empty()) {
            text += "; most above its usual " + std::string(KindName(routines[0]->Kind)) + " " +
                    DriverLabel(report, routines[0]->Driver) + " " + Duration(routines[0]->Us) + ", usual " +
                    Duration(routines[0]->UsualUs);
        }
        return text;
    }
    case Cause::AnotherThread:
        if (!engine.Known) {
            return text + ThreadLabel(report, cause.Thread) + " ran " + Duration(cause.Us) + " more than usual";
        }
        return text + ThreadLabel(report, cause.Thread) + " held the engine's processor " + Duration(engine.HeldUs) +
               " while the engine thread was off it, usual " + Duration(engine.UsualHeldUs);
    case Cause::EngineWork:
        return text + "the engine's own processing ran " + Duration(engine.RunUs) + ", usual " + Duration(engine.UsualRunUs);
    case Cause::EngineWaited:
        return text + "the engine thread was off its processor " + Duration(engine.WaitUs) + " from +" +
               Fixed(engine.WaitFromUs, 0) + " us " +
               (engine.WaitIdle ? "while the processor was idle" : "while only threads that it took the processor back from ran there") +
               ": it blocked on something, a lock, a file, memory being paged in, a sleep, or was woken late";
    case Cause::Unexplained:
        break;
    }
    return text + "no cause covers half of the " + Duration(late.TargetUs) + " to explain";
}

std::string CausesText(const Report& report, const LatePeriod& late)
{
    std::string text;
    size_t first = 0;
    if (late.Why == Cause::Unexplained || late.Why == Cause::NoKernelEvents) {
        text = CauseText(report, late, CauseTime{late.Why, 0, 0});
    } else {
        text = CauseText(report, late, late.Causes[0]);
        first = 1;
    }
    for (size_t i = first; i < late.Causes.size(); ++i) {
        const CauseTime& other = late.Causes[i];
        text += (i == first ? "; also " : ", ") + std::string(CauseName(other.Why)) + " " + Duration(other.Us);
        if (other.Why == Cause::AnotherThread) {
            text += " (" + ThreadLabel(report, other.Thread) + ")";
        }
    }
    return text;
}

std::string LatePeriodText(const Report& report, const LatePeriod& late)
{
    const Period& period = report.Periods[late.Period];
    std::string text = "period " + std::to_string(late.Period + 1) + " at " + StartText(period) + " s: " + Us(period.Us);
    if (late.Late) {
        text += ", " + Us(late.OverUs) + " over nominal";
    }
    if (late.EngineError) {
        text += ", engine error";
    }
    return text + "; cause: " + CausesText(report, late);
}

std::string EngineText(const Report& report, const EngineChoice& engine)
{
    if (!engine.Found) {
        return "not found: no thread is seen at the buffer edges";
    }
    const std::string label = ThreadLabel(report, engine.Thread);
    const std::string latest = "the thread switched in last before " + std::to_string(engine.LatestAt) + " of " +
                               std::to_string(engine.Edges) + " buffer edges";
    switch (engine.Basis) {
    case EngineBasis::NamedByHost:
        return label + ", named by the host" + (engine.LatestAt > 0 ? ", " + latest : std::string());
    case EngineBasis::LatestAtEdges:
        return label + ": the host named no thread; taken as " + latest +
               " (the thread that marks an edge is woken for it and runs at it)";
    case EngineBasis::ListedAtEdges:
        return label + ": the host named no thread and the report has no context-switch lines; taken as the thread "
                       "listed running at the most buffer edges (" + std::to_string(engine.ListedAt) + ")";
    case EngineBasis::None:
        break;
    }
    return label;
}

}  // namespace inspect
