/*
 * Turns one line of a text report into a ParsedLine that says which form the line has and holds
 * its fields, or that it is out of form and why. ParseReportLine first strips order messages from
 * the front of the line, then hands what is left to ParseLine, where Classify picks a parser by
 * the first character. These parsers walk one shared Cursor from left to right and accept a line
 * only when its text is used up in the expected form. No state outlives a call, so lines can be
 * parsed in any order.
 */
#include "report_parser.h"

#include <cstddef>
#include <limits>

namespace inspect {

namespace {

constexpr std::string_view OrderMessageStart = "!!! Event is out of time order !!!  time=";
constexpr std::string_view OrderMessagePrevious = ", previous=";

// Compares the character itself, so it is defined for bytes that are negative as char, where
// std::isdigit is not, and it doesn't depend on the locale.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Gives -1 for anything that is not a digit here, 'A' to 'F' included, so callers can use a
// negative result as the end of a figure.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // The library writes lower-case hexadecimal only.
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Reads the fixed forms of a line from left to right.
class Cursor {
public:
    explicit Cursor(std::string_view text) : Text(text) {}

    bool AtEnd() const { return Position == Text.size(); }
    std::string_view Rest() const { return Text.substr(Position); }
    // Does not check the count: it must come from a search in Rest() or from its size. A Position
    // past the end would make the next substr throw.
    void Skip(size_t count) { Position += count; }

    // Moves past the literal only on a full match and otherwise stays put. The parsers rely on
    // this to try several alternatives at the same place, one after the other.
    bool Literal(std::string_view literal)
    {
        // substr cuts the count at the end of the text, so a literal longer than what is left
        // compares unequal instead of reading past the end.
        if (Text.substr(Position, literal.size()) != literal) {
            return false;
        }
        Position += literal.size();
        return true;
    }

    // No figure the library prints has a leading zero.
    bool LeadingZero() const
    {
        // A lone "0" passes, as in "0us", while "05" is refused. ParseReportLine depends on this
        // to rule out many of the places where a run of digits could be split.
        return Position + 1 < Text.size() && Text[Position] == '0' && IsDigit(Text[Position + 1]);
    }

    // "%.0f" of a non-negative value: digits only, any number of them.
    bool Whole(double& value)
    {
        if (LeadingZero()) {
            return false;
        }
        // The sum is kept in a double, so a long figure can't wrap round; it only loses precision
        // above 2^53. Without a digit the cursor stays where it was and the result is false.
        const size_t start = Position;
        double result = 0;
        while (Position < Text.size() && IsDigit(Text[Position])) {
            result = result * 10 + (Text[Position] - '0');
            ++Position;
        }
        value = result;
        return Position > start;
    }

    // "%.02f" of a non-negative value.
    bool TwoDecimals(double& value)
    {
        // "12.05" gives whole 12 and hundredths 5, so 12.05. On failure the cursor may already
        // stand behind the whole part, so a caller should give the line up and not try another
        // form from here.
        double whole = 0;
        if (!Whole(whole) || !Literal(".")) {
            return false;
        }
        if (Position + 2 > Text.size() || !IsDigit(Text[Position]) || !IsDigit(Text[Position + 1])) {
            return false;
        }
        // Both places are required, which makes "1.5" out of form instead of being read as 1.05 or
        // 1.50.
        const int hundredths = (Text[Position] - '0') * 10 + (Text[Position + 1] - '0');
        Position += 2;
        value = whole + hundredths / 100.0;
        return true;
    }

    // A signed decimal integer within [low, high].
    bool Integer(int64_t& value, int64_t low, int64_t high)
    {
        // Every failure goes back to this place, sign included, so a refused number leaves the
        // cursor as it was.
        const size_t start = Position;
        const bool negative = Literal("-");
        if (LeadingZero()) {
            Position = start;
            return false;
        }
        const size_t digitsStart = Position;
        uint64_t magnitude = 0;
        // The largest magnitude allowed for the sign read. Adding 1 to low before negating avoids
        // overflow at the lowest 64-bit value: for low = -2147483648 it gives 2147483647 + 1 =
        // 2147483648. The limit must be at least 9, or limit - digit below would wrap.
        const uint64_t limit = negative ? static_cast<uint64_t>(-(low + 1)) + 1 : static_cast<uint64_t>(high);
        while (Position < Text.size() && IsDigit(Text[Position])) {
            const auto digit = static_cast<uint64_t>(Text[Position] - '0');
            // Tests before multiplying, so magnitude never passes the limit. With limit 2147483647
            // and magnitude 214748364, a digit of 7 passes, as (2147483647 - 7) / 10 is 214748364,
            // while an 8 gives 214748363 and is refused.
            if (magnitude > (limit - digit) / 10) {
                Position = start;
                return false;
            }
            magnitude = magnitude * 10 + digit;
            ++Position;
        }
        if (Position == digitsStart) {
            Position = start;
            return false;
        }
        if (negative) {
            // Negating magnitude - 1 and then taking 1 off reaches -2^63 without ever holding
            // +2^63, which int64_t can't represent. "-0" is read as 0.
            value = magnitude == 0 ? 0 : -static_cast<int64_t>(magnitude - 1) - 1;
        } else {
            value = static_cast<int64_t>(magnitude);
        }
        return true;
    }

    // "%d" of a 32-bit value: the library prints its unsigned counters and
    // tick counts through it, so a value of 2^31 or more shows as negative.
    bool Int32AsUnsigned(uint32_t& value)
    {
        int64_t parsed = 0;
        // The range covers both spellings of a large value: "-1" and "4294967295" both end up as
        // 4294967295 after the cast.
        if (!Integer(parsed, std::numeric_limits<int32_t>::min(), std::numeric_limits<uint32_t>::max())) {
            return false;
        }
        value = static_cast<uint32_t>(parsed);
        return true;
    }

    // "%I64d" of an unsigned 64-bit timestamp.
    bool Int64AsUnsigned(uint64_t& value)
    {
        int64_t parsed = 0;
        if (!Integer(parsed, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max())) {
            return false;
        }
        // The cast keeps the bit pattern, so "-1" becomes 2^64 - 1. Comparisons of such times are
        // therefore unsigned, and a time printed as negative counts as very late.
        value = static_cast<uint64_t>(parsed);
        return true;
    }

    // Lower-case hexadecimal of a 32-bit value, minDigits to maxDigits long.
    bool Hex(uint32_t& value, size_t minDigits, size_t maxDigits)
    {
        const size_t start = Position;
        uint64_t result = 0;
        while (Position < Text.size() && Position - start < maxDigits) {
            const int digit = HexValue(Text[Position]);
            if (digit < 0) {
                break;
            }
            result = result * 16 + static_cast<uint64_t>(digit);
            ++Position;
        }
        const size_t count = Position - start;
        // With at most 8 places the value always fits; the range test matters only if a caller
        // allows more. Too few places also fail, so "b1c" is no thread id where four are needed,
        // but "0b1c" is.
        if (count < minDigits || result > 0xFFFFFFFFu) {
            Position = start;
            return false;
        }
        // A wider figure than maxDigits is not the library's.
        if (Position < Text.size() && HexValue(Text[Position]) >= 0) {
            Position = start;
            return false;
        }
        value = static_cast<uint32_t>(result);
        return true;
    }

private:
    // A view only: the text behind it must outlive the cursor.
    std::string_view Text;
    // Must stay at or below Text.size(), since Rest() and Literal() pass it to substr.
    size_t Position = 0;
};

// Returns the line it was given, so a parser can mark and return it in one statement. Fields
// filled before the problem was found keep their values, so Form has to be looked at before any of
// them.
ParsedLine& OutOfForm(ParsedLine& line, const char* problem)
{
    line.Form = LineForm::OutOfForm;
    line.Problem = problem;
    return line;
}

// "%04lx": four places at least, more when the id needs them.
bool ThreadId(Cursor& cursor, uint32_t& id)
{
    return cursor.Hex(id, 4, 8);
}

// "0x%08lx" standing alone before `after`, as the address form writes it.
bool AddressBefore(std::string_view text, std::string_view after)
{
    Cursor cursor(text);
    uint32_t address = 0;
    return cursor.Literal("0x") && cursor.Hex(address, 8, 8) && cursor.Literal(after);
}

// "<label>: Duration=%.0f us, Driver=%s, Routine=%08lx" or
// "<label>: Duration=%.0f us, Routine=0x%08lx".
ParsedLine& ParseInterrupt(Cursor& cursor, ParsedLine& line)
{
    // "ISR: Duration=12 us, Driver=foo.sys, Routine=8001a2b0" gives Label "ISR", Us 12, Source
    // "foo.sys" and Routine 0x8001a2b0. In the address form the routine carries "0x" and there is
    // no driver.
    const std::string_view rest = cursor.Rest();
    const size_t colon = rest.find(": Duration=");
    if (colon == std::string_view::npos) {
        return OutOfForm(line, "no \"Duration=\" after the interrupt label");
    }
    line.Label = rest.substr(0, colon);
    if (line.Label == "ISR") {
        line.Kind = InterruptKind::Isr;
    } else if (line.Label == "DPC") {
        line.Kind = InterruptKind::Dpc;
    } else if (line.Label == "TIMERDPC") {
        line.Kind = InterruptKind::TimerDpc;
    } else {
        // The number between the brackets is only checked for its form; the label text itself is
        // what keeps it.
        Cursor label(line.Label);
        double type = 0;
        if (!(label.Literal("PERFINFO(") && label.Whole(type) && label.Literal(")") && label.AtEnd())) {
            return OutOfForm(line, "unknown interrupt label");
        }
        line.Kind = InterruptKind::Other;
    }
    cursor.Skip(colon + std::string_view(": Duration=").size());
    if (!cursor.Whole(line.Us) || !cursor.Literal(" us, ")) {
        return OutOfForm(line, "the duration is not \"<n> us\"");
    }
    if (cursor.Literal("Driver=")) {
        // The name may hold anything; the routine is the line's last field.
        const std::string_view tail = cursor.Rest();
        // Searching from the end lets a driver name contain ", Routine=" itself: only the last one
        // is taken as the field.
        const size_t routine = tail.rfind(", Routine=");
        if (routine == std::string_view::npos) {
            return OutOfForm(line, "no \"Routine=\" after the driver");
        }
        line.Source = tail.substr(0, routine);
        line.HasImage = true;
        cursor.Skip(routine + std::string_view(", Routine=").size());
        if (!cursor.Hex(line.Routine, 8, 8) || !cursor.AtEnd()) {
            return OutOfForm(line, "the routine is not eight hexadecimal places");
        }
        line.Form = LineForm::Interrupt;
        return line;
    }
    if (!cursor.Literal("Routine=")) {
        return OutOfForm(line, "no \"Driver=\" or \"Routine=\" after the duration");
    }
    // Source gets the address as written, with its "0x", and HasImage is left as it was, which
    // tells this form from a named driver.
    line.Source = cursor.Rest();
    if (!cursor.Literal("0x") || !cursor.Hex(line.Routine, 8, 8) || !cursor.AtEnd()) {
        return OutOfForm(line, "the routine is not \"0x\" and eight hexadecimal places");
    }
    line.Form = LineForm::Interrupt;
    return line;
}

// "CSWITCH: tid=0x%04lx[ (%S)] ran for %.0f us, yielded to tid=0x%04lx[ (%S)]"
ParsedLine& ParseContextSwitch(Cursor& cursor, ParsedLine& line)
{
    if (!cursor.Literal("tid=0x") || !ThreadId(cursor, line.OldThread)) {
        return OutOfForm(line, "the old thread is not \"tid=0x<hex>\"");
    }
    if (cursor.Literal(" (")) {
        const std::string_view rest = cursor.Rest();
        // A bare ")" does not end the name, so "Mix (2)" is read whole. The search needs the words
        // that follow the closing bracket.
        const size_t close = rest.find(") ran for ");
        if (close == std::string_view::npos) {
            return OutOfForm(line, "the old thread's name is not closed");
        }
        line.OldName = rest.substr(0, close);
        line.OldHasName = true;
        // Skips the name and its bracket but not the space after it, so the line goes on with "
        // ran for " whether or not there was a name.
        cursor.Skip(close + 1);
    }
    if (!cursor.Literal(" ran for ") || !cursor.Whole(line.RanUs) || !cursor.Literal(" us, yielded to tid=0x") ||
        !ThreadId(cursor, line.NewThread)) {
        return OutOfForm(line, "not \"ran for <n> us, yielded to tid=0x<hex>\"");
    }
    if (cursor.Literal(" (")) {
        const std::string_view rest = cursor.Rest();
        // The new thread's name is the last thing on the line, so the line's final ")" closes it
        // and any earlier one belongs to the name.
        if (rest.empty() || rest.back() != ')') {
            return OutOfForm(line, "the new thread's name is not closed");
        }
        line.NewName = rest.substr(0, rest.size() - 1);
        line.NewHasName = true;
        cursor.Skip(rest.size());
    }
    if (!cursor.AtEnd()) {
        return OutOfForm(line, "text after the new thread");
    }
    line.Form = LineForm::ContextSwitch;
    return line;
}

struct MarkerText {
    std::string_view Text;
    MarkerKind Kind;
    int32_t Code;
};

// Read in both directions: ParseMarker finds kind and code by text, MarkerName finds the text by
// kind. MarkerName hands out Text.data() as a C string, so each text must be a whole string
// literal with its terminating null.
constexpr MarkerText MarkerTexts[] = {
    {"KSV_DIAG_EVENT_VSYNC", MarkerKind::VideoSync, 2},
    {"KSV_DIAG_EVENT_DECK_START", MarkerKind::DeckStart, 3},
    {"KSV_DIAG_EVENT_DECK_STOP", MarkerKind::DeckStop, 4},
    {"KSV_DIAG_EVENT_VEXO_ERROR", MarkerKind::EngineError, 5},
};

// A marker line, after its prefix if it has one; Empty form when the text is
// no marker at all.
ParsedLine& ParseMarker(Cursor& cursor, ParsedLine& line)
{
    for (const MarkerText& marker : MarkerTexts) {
        // The whole rest must be equal, so a marker with text after it does not match and ends as
        // Empty.
        if (cursor.Rest() == marker.Text) {
            line.Form = LineForm::Marker;
            line.Marker = marker.Kind;
            line.Code = marker.Code;
            return line;
        }
    }
    if (cursor.Literal("UNKNOWN ZENT KESTOV EVENT! ")) {
        int64_t code = 0;
        if (!cursor.Integer(code, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) ||
            !cursor.AtEnd()) {
            return OutOfForm(line, "the unknown event's code is not a 32-bit number");
        }
        line.Form = LineForm::Marker;
        line.Marker = MarkerKind::Unknown;
        line.Code = static_cast<int32_t>(code);
        return line;
    }
    line.Form = LineForm::Empty;
    return line;
}

// The lines that follow a "<t>us: " prefix.
ParsedLine& ParsePrefixed(Cursor& cursor, ParsedLine& line)
{
    // Context switches and thread lists come before the search for ": Duration=" below, because a
    // thread name may hold any text and could otherwise make such a line look like an interrupt.
    if (cursor.Literal("CSWITCH: ")) {
        return ParseContextSwitch(cursor, line);
    }
    if (cursor.Literal("Threads running: ")) {
        line.Text = cursor.Rest();
        // With null the list is only checked, not collected. An empty list is in form.
        if (!ParseThreadList(line.Text, nullptr)) {
            return OutOfForm(line, "the running threads are not \"tid=<hex>[ (name)]\" separated by \", \"");
        }
        line.Form = LineForm::ThreadsRunning;
        return line;
    }
    const std::string_view rest = cursor.Rest();
    if (rest.rfind("KSV_DIAG_EVENT_", 0) == 0 || rest.rfind("UNKNOWN ZENT KESTOV EVENT! ", 0) == 0) {
        ParseMarker(cursor, line);
        // Here the text began like a marker, so Empty from ParseMarker means a name that is not in
        // the table, not a blank line.
        return line.Form == LineForm::Empty ? OutOfForm(line, "unknown marker") : line;
    }
    if (rest.find(": Duration=") != std::string_view::npos) {
        return ParseInterrupt(cursor, line);
    }
    return OutOfForm(line, "unknown event after the time prefix");
}

struct HeadingText {
    std::string_view Text;
    InterruptKind Kind;
};

constexpr HeadingText Headings[] = {
    {"\t*** ISR time this period was ", InterruptKind::Isr},
    {"\t*** DPC time this period was ", InterruptKind::Dpc},
    {"\t*** Timer DPC time this period was ", InterruptKind::TimerDpc},
};

struct RoutineLabel {
    std::string_view Text;
    InterruptKind Kind;
    bool NameForm;    // may name an image
    bool AddressForm; // may give an address
};

// The timer DPC lines read TDCP with a driver name and TDPC with an address.
constexpr RoutineLabel RoutineLabels[] = {
    {"\t\t ISR: ", InterruptKind::Isr, true, true},
    {"\t\t DPC: ", InterruptKind::Dpc, true, true},
    {"\t\t TDCP: ", InterruptKind::TimerDpc, true, false},
    {"\t\t TDPC: ", InterruptKind::TimerDpc, false, true},
};

ParsedLine& ParseSummaryLine(Cursor& cursor, ParsedLine& line)
{
    if (cursor.Literal("\t*** VEXO Period was ")) {
        if (!cursor.Int32AsUnsigned(line.Ticks) || !cursor.Literal(" ticks/") || !cursor.Whole(line.Us) ||
            !cursor.Literal(" us/") || !cursor.TwoDecimals(line.Ms) || !cursor.Literal(" ms") || !cursor.AtEnd()) {
            return OutOfForm(line, "the period is not \"<n> ticks/<n> us/<n.nn> ms\"");
        }
        line.Form = LineForm::PeriodLength;
        return line;
    }
    // A heading that doesn't match leaves the cursor in place, so the next one and then the
    // routine labels start from the same point.
    for (const HeadingText& heading : Headings) {
        if (cursor.Literal(heading.Text)) {
            if (!cursor.Whole(line.Us) || !cursor.Literal(" us (") || !cursor.Whole(line.Percent) ||
                !cursor.Literal(" percent of period):") || !cursor.AtEnd()) {
                return OutOfForm(line, "the heading is not \"<n> us (<n> percent of period):\"");
            }
            line.Kind = heading.Kind;
            line.Form = LineForm::KindHeading;
            return line;
        }
    }
    for (const RoutineLabel& label : RoutineLabels) {
        if (!cursor.Literal(label.Text)) {
            continue;
        }
        const std::string_view rest = cursor.Rest();
        // The last arrow is the one before the time, so a driver name may contain " -> ".
        const size_t arrow = rest.rfind(" -> ");
        if (arrow == std::string_view::npos) {
            return OutOfForm(line, "no \" -> \" in the routine line");
        }
        line.Kind = label.Kind;
        line.Source = rest.substr(0, arrow);
        // Ten characters are "0x" and eight places. The length test ties the address to the last
        // arrow: in "0x80001234 -> x -> 5 us" the source is "0x80001234 -> x", which is taken as a
        // name.
        const bool address = line.Source.size() == 10 && AddressBefore(rest, " -> ");
        if (address && !label.AddressForm) {
            return OutOfForm(line, "a TDCP line names a driver; an address is written as TDPC");
        }
        if (!address && !label.NameForm) {
            return OutOfForm(line, "a TDPC line gives an address; a driver name is written as TDCP");
        }
        line.HasImage = !address;
        if (address) {
            Cursor hex(line.Source.substr(2));
            // The result can be ignored, as AddressBefore has already read these same eight
            // places.
            hex.Hex(line.Routine, 8, 8);
        }
        cursor.Skip(arrow + 4);
        if (!cursor.Whole(line.Us) || !cursor.Literal(" us") || !cursor.AtEnd()) {
            return OutOfForm(line, "the routine's time is not \"<n> us\"");
        }
        line.Form = LineForm::RoutineTime;
        return line;
    }
    return OutOfForm(line, "unknown line of a period summary");
}

ParsedLine& ParseFooterLine(Cursor& cursor, ParsedLine& line)
{
    // The tallies go into Counts in the order the line prints them; what each slot means depends
    // on Form.
    if (cursor.Literal("Processed ")) {
        if (!cursor.Int32AsUnsigned(line.Counts[0]) || !cursor.Literal(" buffers, ") ||
            !cursor.Int32AsUnsigned(line.Counts[1]) || !cursor.Literal(" events.") || !cursor.AtEnd()) {
            return OutOfForm(line, "not \"Processed <n> buffers, <n> events.\"");
        }
        line.Form = LineForm::FooterBuffers;
        return line;
    }
    if (cursor.Literal("A total of ")) {
        if (!cursor.Int32AsUnsigned(line.Counts[0]) || !cursor.Literal(" events were lost.") || !cursor.AtEnd()) {
            return OutOfForm(line, "not \"A total of <n> events were lost.\"");
        }
        line.Form = LineForm::FooterLost;
        return line;
    }
    if (cursor.Literal("There were ")) {
        if (!cursor.Int32AsUnsigned(line.Counts[0])) {
            return OutOfForm(line, "no count after \"There were \"");
        }
        // Two forms share "There were <n>". If the first literal matches but text follows it, the
        // cursor has moved on, so the test below fails too and the line is out of form.
        if (cursor.Literal(" unknown events.") && cursor.AtEnd()) {
            line.Form = LineForm::FooterUnknown;
            return line;
        }
        if (!cursor.Literal(" thread events, ") || !cursor.Int32AsUnsigned(line.Counts[1]) ||
            !cursor.Literal(" ISR/DPC events, ") || !cursor.Int32AsUnsigned(line.Counts[2]) ||
            !cursor.Literal(" Zent events.") || !cursor.AtEnd()) {
            return OutOfForm(line, "not \"There were <n> thread events, <n> ISR/DPC events, <n> Zent events.\"");
        }
        line.Form = LineForm::FooterCounts;
        return line;
    }
    return OutOfForm(line, "unknown line");
}

// A line that ParseReportLine may leave after an order message.
bool IsReportLine(std::string_view text)
{
    // An order message is accepted by its start alone; the rest of it is checked when
    // ParseReportLine comes to it in its next round.
    return text.empty() || text.rfind(OrderMessageStart, 0) == 0 || ParseLine(text).Form != LineForm::OutOfForm;
}

// Fills `line`, which is left as constructed, from one line's text.
ParsedLine& Classify(std::string_view text, ParsedLine& line)
{
    if (text.empty()) {
        line.Form = LineForm::Empty;
        return line;
    }
    Cursor cursor(text);
    // A line that starts with a digit can only be a prefixed one, so a missing "us: " is reported
    // as that and no other form is tried.
    if (IsDigit(text[0])) {
        if (!cursor.Whole(line.PrefixUs) || !cursor.Literal("us: ")) {
            return OutOfForm(line, "a line that starts with a number has no \"<n>us: \" prefix");
        }
        line.HasPrefix = true;
        return ParsePrefixed(cursor, line);
    }
    switch (text[0]) {
    case '\t':
        return ParseSummaryLine(cursor, line);
    case '*':
        if (text == "**** Kestov Log File ***") {
            line.Form = LineForm::Title;
            return line;
        }
        break;
    case '-':
        // The length is part of the form: 79 or 81 hyphens are out of form.
        if (text.size() == 80 && text.find_first_not_of('-') == std::string_view::npos) {
            line.Form = LineForm::Rule;
            return line;
        }
        return OutOfForm(line, "a rule of hyphens that is not 80 long");
    case 'V':
        if (cursor.Literal("VEXO_BUFFER_EDGE @ time ")) {
            if (!cursor.Int64AsUnsigned(line.EdgeTime) || !cursor.AtEnd()) {
                return OutOfForm(line, "the buffer edge's time is not a 64-bit number");
            }
            line.Form = LineForm::BufferEdge;
            return line;
        }
        break;
    case 'P':
        if (cursor.Literal("Processing events from : ")) {
            line.Form = LineForm::TraceFile;
            line.Text = cursor.Rest();
            return line;
        }
        // The failed Literal above left the cursor at the start, so "Processed ..." can still be
        // read from its first letter.
        return ParseFooterLine(cursor, line);
    case 'A':
    case 'T':
        // Told apart from "There were ..." only to give a more exact problem text.
        if (text.rfind("Threads running: ", 0) == 0) {
            return OutOfForm(line, "the running threads have no time prefix");
        }
        return ParseFooterLine(cursor, line);
    case 'K':
    case 'U': {
        // The first marker of a report is written before any time prefix.
        ParseMarker(cursor, line);
        // Empty means no marker here, and it must not be returned: the line is not blank, so it
        // goes on to "unknown line".
        if (line.Form != LineForm::Empty) {
            return line;
        }
        break;
    }
    case 'C':
        if (text.rfind("CSWITCH: ", 0) == 0) {
            return OutOfForm(line, "a context switch without a time prefix");
        }
        break;
    default:
        break;
    }
    return OutOfForm(line, "unknown line");
}

}  // namespace

ParsedLine ParseLine(std::string_view text)
{
    ParsedLine line;
    Classify(text, line);
    return line;
}

// Reads the messages at the front one by one, as several may stand before one line, and then
// parses the rest. When a message is out of form, the ones before it stay in `messages`, although
// the line returned is out of form.
ParsedLine ParseReportLine(std::string_view text, std::vector<OrderMessage>& messages)
{
    // Lets a caller use one vector for many lines without messages of an earlier line staying in
    // it.
    messages.clear();
    while (text.rfind(OrderMessageStart, 0) == 0) {
        Cursor cursor(text);
        cursor.Skip(OrderMessageStart.size());
        OrderMessage message;
        if (!cursor.Int64AsUnsigned(message.Time) || !cursor.Literal(OrderMessagePrevious)) {
            ParsedLine line;
            return OutOfForm(line, "an out-of-order message without \"time=<n>, previous=\"");
        }
        const std::string_view tail = cursor.Rest();
        // The sign is not counted in digits, so a lone "-" has no previous time, and each trial
        // length below has at least one digit.
        const size_t sign = tail.rfind('-', 0) == 0 ? 1 : 0;
        size_t digits = 0;
        while (sign + digits < tail.size() && IsDigit(tail[sign + digits])) {
            ++digits;
        }
        if (digits == 0) {
            ParsedLine line;
            return OutOfForm(line, "an out-of-order message without its previous time");
        }
        // The previous time runs into whatever the library wrote next, which
        // may itself start with digits ("<t>us: ..."). Take the shortest
        // previous time that is later than this event's and leaves a line of
        // the report's forms; else the longest that leaves one.
        size_t chosen = 0;
        uint64_t previous = 0;
        size_t fallback = 0;
        uint64_t fallbackPrevious = 0;
        // With time=500 and "previous=7001200us: KSV_DIAG_EVENT_VSYNC", lengths 1 and 2 leave
        // "001200us: ..." and "01200us: ...", refused for the leading zero. Length 3 leaves
        // "1200us: ...", which is in form, and 700 > 500, so the previous time is 700 and the
        // line's prefix 1200.
        for (size_t length = 1; length <= digits; ++length) {
            Cursor number(tail.substr(0, sign + length));
            uint64_t value = 0;
            if (!number.Int64AsUnsigned(value)) {
                // The number has a leading zero or is out of the 64-bit range. More digits would
                // not cure either, so longer lengths need no trial.
                break;
            }
            if (!IsReportLine(tail.substr(sign + length))) {
                continue;
            }
            if (value > message.Time) {
                chosen = length;
                previous = value;
                break;
            }
            // Overwritten by each later match, so it ends as the longest split that leaves a line
            // in form. It is used only when no previous time is later than this event's.
            fallback = length;
            fallbackPrevious = value;
        }
        if (chosen == 0) {
            if (fallback == 0) {
                ParsedLine line;
                return OutOfForm(line, "unknown text after an out-of-order message");
            }
            chosen = fallback;
            previous = fallbackPrevious;
        }
        message.Previous = previous;
        messages.push_back(message);
        // At least one digit is cut off each time, so the loop ends. The rest may be empty when
        // the message stood alone, and ParseLine then gives Empty.
        text = tail.substr(sign + chosen);
    }
    return ParseLine(text);
}

// Used with null to check the form and with a vector to collect the entries, which are appended to
// what it holds. When it returns false, the entries before the bad one have already been added.
bool ParseThreadList(std::string_view list, std::vector<RunningThread>* threads)
{
    Cursor cursor(list);
    while (!cursor.AtEnd()) {
        RunningThread thread;
        if (!cursor.Literal("tid=") || !ThreadId(cursor, thread.Id)) {
            return false;
        }
        if (cursor.Literal(" (")) {
            // The name ends at the ")" that the end of the line or the next
            // entry follows.
            const std::string_view rest = cursor.Rest();
            size_t close = rest.find(')');
            // In "tid=0b1c (Mix (2)), tid=0b20" the first ")" is followed by "), tid" and is
            // passed over; the second is followed by ", tid=" and closes the name "Mix (2)". The 6
            // is the length of ", tid=".
            while (close != std::string_view::npos && close + 1 != rest.size() &&
                   rest.substr(close + 1, 6) != ", tid=") {
                close = rest.find(')', close + 1);
            }
            if (close == std::string_view::npos) {
                return false;
            }
            thread.Name = rest.substr(0, close);
            thread.HasName = true;
            cursor.Skip(close + 1);
        }
        if (threads != nullptr) {
            threads->push_back(thread);
        }
        // Between entries there must be ", " and then more text, so a list that ends in a
        // separator is refused.
        if (!cursor.AtEnd() && (!cursor.Literal(", ") || cursor.AtEnd())) {
            return false;
        }
    }
    return true;
}

// Returns string literals, so the caller has nothing to free. Other, like any value outside the
// enumeration, gives "OTHER".
const char* KindName(InterruptKind kind)
{
    switch (kind) {
    case InterruptKind::Isr:
        return "ISR";
    case InterruptKind::Dpc:
        return "DPC";
    case InterruptKind::TimerDpc:
        return "TIMERDPC";
    case InterruptKind::Other:
        break;
    }
    return "OTHER";
}

// Unknown has no row in the table, so it falls through to the text that starts an unknown event's
// line, without its code.
const char* MarkerName(MarkerKind kind)
{
    for (const MarkerText& marker : MarkerTexts) {
        if (marker.Kind == kind) {
            return marker.Text.data();
        }
    }
    return "UNKNOWN ZENT KESTOV EVENT!";
}

}  // namespace inspect
