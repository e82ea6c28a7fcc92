// The line forms of a Kestov report, one line at a time. A line is given
// without its line end; the text is the report's own bytes (one byte per
// character), and every view in a parsed line points into it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace inspect {

enum class LineForm : uint8_t {
    Empty,
    Title,            // **** Kestov Log File ***
    TraceFile,        // Processing events from : <path>
    Rule,             // 80 hyphens
    ContextSwitch,    // <t>us: CSWITCH: ...
    Interrupt,        // <t>us: ISR: Duration=... (also DPC, TIMERDPC, PERFINFO(n))
    Marker,           // [<t>us: ]KSV_DIAG_EVENT_... or UNKNOWN ZENT KESTOV EVENT! <code>
    PeriodLength,     // \t*** VEXO Period was ...
    KindHeading,      // \t*** ISR time this period was ... (also DPC, Timer DPC)
    RoutineTime,      // \t\t ISR: <driver> -> <n> us (also DPC, TDCP, TDPC)
    BufferEdge,       // VEXO_BUFFER_EDGE @ time <ticks>
    ThreadsRunning,   // <t>us: Threads running: ...
    FooterBuffers,    // Processed <n> buffers, <n> events.
    FooterLost,       // A total of <n> events were lost.
    FooterCounts,     // There were <n> thread events, <n> ISR/DPC events, <n> Zent events.
    FooterUnknown,    // There were <n> unknown events.
    OutOfForm,
};

// Timer DPC is the kind the library labels TIMERDPC, TDCP and TDPC. Other is
// a PerfInfo event of a type without a kind of its own ("PERFINFO(<type>)").
enum class InterruptKind : uint8_t { Isr, Dpc, TimerDpc, Other };

enum class MarkerKind : uint8_t { VideoSync, DeckStart, DeckStop, EngineError, Unknown };

// "!!! Event is out of time order !!!  time=<t>, previous=<p>"; the library
// writes it without a line end, so it stands in front of the next text.
struct OrderMessage {
    uint64_t Time = 0;
    uint64_t Previous = 0;
};

struct ParsedLine {
    LineForm Form = LineForm::OutOfForm;
    // The "<t>us: " prefix: microseconds since the latest buffer edge (or the
    // absolute time before the first one).
    bool HasPrefix = false;
    double PrefixUs = 0;

    // Interrupt, KindHeading, RoutineTime.
    InterruptKind Kind = InterruptKind::Isr;
    std::string_view Label;   // Interrupt: the label as written
    // The routine's driver as the report names it: the image's file name, or
    // the address text "0x%08lx" where no image holds the routine.
    std::string_view Source;
    bool HasImage = false;
    uint32_t Routine = 0;     // the address, where the line gives it

    // Interrupt: duration; KindHeading, RoutineTime: time; PeriodLength: us.
    double Us = 0;
    double Percent = 0;       // KindHeading
    double Ms = 0;            // PeriodLength
    uint32_t Ticks = 0;       // PeriodLength, printed through %d

    // ContextSwitch.
    uint32_t OldThread = 0;
    uint32_t NewThread = 0;
    std::string_view OldName;
    std::string_view NewName;
    bool OldHasName = false;
    bool NewHasName = false;
    double RanUs = 0;

    // Marker.
    MarkerKind Marker = MarkerKind::Unknown;
    int32_t Code = 0;

    uint64_t EdgeTime = 0;    // BufferEdge, printed through %I64d
    std::string_view Text;    // TraceFile: the path; ThreadsRunning: the list
    uint32_t Counts[3] = {};  // footer lines, in the order written

    const char* Problem = nullptr;  // OutOfForm: what is wrong, briefly
};

// One line without out-of-order messages in front.
ParsedLine ParseLine(std::string_view text);

// A whole report line: the out-of-order messages in front of it (into
// `messages`, emptied first), then the text that follows them. When the text
// after "previous=" starts with digits of its own (a time prefix), the split
// is the shortest previous time that is later than the event's time and
// leaves a line of the report's forms.
ParsedLine ParseReportLine(std::string_view text, std::vector<OrderMessage>& messages);

struct RunningThread {
    uint32_t Id = 0;
    std::string_view Name;
    bool HasName = false;
};

// The list of a "Threads running: " line: "tid=%04lx[ (name)]" entries
// separated by ", ". Appends to `threads` when it is not null; false when the
// list is out of form.
bool ParseThreadList(std::string_view list, std::vector<RunningThread>* threads);

const char* KindName(InterruptKind kind);   // "ISR", "DPC", "TIMERDPC", "OTHER"
const char* MarkerName(MarkerKind kind);    // the line the library writes

}  // namespace inspect
