/*
 * Turns the arguments into one inspection of one report and an exit status. RunInspect wraps the
 * error stream and hands over to Run, which parses the command line, reads the report into memory,
 * adds what lies beside it, inspects, writes the chosen form and lists the report's problems last.
 * An option with a value has a row in ValueOptions, whose setter checks the value and fills
 * CommandLine. A step that fails ends the run with NothingDone; once the output is written, the
 * status depends on the report's problems alone.
 */
#include "cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>

#include "html_output.h"
#include "json_output.h"
#include "schedule_file.h"
#include "side_file.h"
#include "terminal_text.h"
#include "text_output.h"
#include "thread_names_file.h"
#include "value_options.h"

namespace inspect {

namespace {

// Problems listed on the error stream; the JSON output holds them all.
constexpr size_t ProblemsListed = 20;
// These two stand in only when --late is not given.
constexpr size_t TextLatePeriods = 10;
constexpr size_t HtmlLatePeriods = 50;
// Far larger than a report of the library (its trace files are bounded);
// an input without end stops here instead of taking all memory.
constexpr size_t MaxReportBytes = size_t{1} << 30;

bool ParseCount(const std::string& text, size_t& value)
{
    // Nine digits at most, so the largest value, 999999999, fits even a 32-bit unsigned long.
    // Testing for digits first also refuses "-1", which strtoul would accept and wrap to a huge
    // count.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) {
        return false;
    }
    value = static_cast<size_t>(std::strtoul(text.c_str(), nullptr, 10));
    return true;
}

bool ParsePercent(const std::string& text, double& value)
{
    // strtod would leave `end` at the terminator of an empty text and return 0, which the test
    // below would accept as a percentage.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an older error would
    // otherwise refuse a good value.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // The test of `end` refuses trailing text such as "10%", and isfinite refuses "inf" and "nan",
    // which strtod reads as numbers. `value` has been overwritten even when this returns false.
    return errno == 0 && *end == 0 && std::isfinite(value) && value >= 0;
}

bool SetFormat(const std::string& value, CommandLine& line, std::string& error)
{
    if (value == "text") {
        line.Form = OutputForm::Text;
    } else if (value == "json") {
        line.Form = OutputForm::Json;
    } else if (value == "html") {
        line.Form = OutputForm::Html;
    } else {
        error = "unknown format \"" + value + "\": text, json or html";
        return false;
    }
    return true;
}

// Takes any value; the unused error parameter keeps the signature that the table's setters share.
// An empty value means standard output, as if the option were not given.
bool SetOutput(const std::string& value, CommandLine& line, std::string&)
{
    line.OutputPath = value;
    return true;
}

bool SetTolerance(const std::string& value, CommandLine& line, std::string& error)
{
    return Checked(ParsePercent(value, line.TolerancePercent), error,
                   "the tolerance is a percentage, 0 or more: \"" + value + "\"");
}

bool SetTop(const std::string& value, CommandLine& line, std::string& error)
{
    return Checked(ParseCount(value, line.TopDrivers), error, "--top takes a count, 0 or more: \"" + value + "\"");
}

bool SetLate(const std::string& value, CommandLine& line, std::string& error)
{
    if (!Checked(ParseCount(value, line.LatePeriods), error, "--late takes a count, 0 or more: \"" + value + "\"")) {
        return false;
    }
    // Set only after a good count, so that Run can tell --late 0, which asks for all, from no
    // --late at all.
    line.LateGiven = true;
    return true;
}

const ValueOption<CommandLine> ValueOptions[] = {
    {"-f", "--format", SetFormat},
    {"-o", "--output", SetOutput},
    {"-t", "--tolerance", SetTolerance},
    {nullptr, "--top", SetTop},
    {nullptr, "--late", SetLate},
};

// The report from the path or standard input; false with the reason.
bool ReadInput(const std::string& path, std::istream& in, std::string& text, std::string& why)
{
    // "-" means standard input even after "--"; a file of that name has to be given as "./-".
    if (path == "-") {
        return ReadBoundedStream(in, MaxReportBytes, text, why);
    }
    return ReadBoundedFile(path, FileOrigin::NamedByUser, MaxReportBytes, text, why) == FileRead::Read;
}

void Write(std::ostream& out, OutputForm form, const Report& report, const Inspection& inspection,
           const OutputOptions& options)
{
    switch (form) {
    case OutputForm::Text: {
        // The report's names and lines reach a terminal through it; JSON
        // and HTML escape them already.
        TerminalSafeStream safe(out);
        WriteText(safe, report, inspection, options);
        // Flushed before the test so that a failure on the last of the text shows in `safe`. It is
        // then passed on to `out`, the stream that Run checks.
        safe.flush();
        if (!safe) {
            out.setstate(std::ios::badbit);
        }
        break;
    }
    case OutputForm::Json:
        WriteJson(out, report, inspection, options);
        break;
    case OutputForm::Html:
        WriteHtml(out, report, inspection, options);
        break;
    }
}

}  // namespace

// The defaults and the 1 GiB limit are written out by hand here: a change to TextLatePeriods,
// HtmlLatePeriods, MaxReportBytes or the defaults in CommandLine needs the same change in this
// text.
const char* UsageText()
{
    return "Usage: kestov-inspect [options] REPORT\n"
           "Reads a Kestov report and tells which engine periods were late and what took their time.\n"
           "  -f, --format FORM    text (default), json or html\n"
           "  -o, --output FILE    write to FILE instead of standard output\n"
           "  -t, --tolerance PCT  a period is late when longer than the nominal (median) period\n"
           "                       by more than PCT percent (default 10)\n"
           "      --top N          drivers to list and chart (default 20; 0 for all)\n"
           "      --late N         late periods to describe, the longest (default 10 in text,\n"
           "                       50 in html; 0 for all; json has all)\n"
           "  -h, --help           this text\n"
           "      --version        the version\n"
           "REPORT may be - for standard input.\n"
           "A report larger than 1 GiB is not read.\n"
           "Exit status: 0 read cleanly; 1 read, with problems of the report listed on standard\n"
           "error; 2 nothing done.\n";
}

bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine& line, std::string& error)
{
    bool optionsEnd = false;
    bool haveReport = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // After "--" an argument is a report whatever it starts with, so "-- -run.txt" names the
        // file -run.txt. An empty argument counts as a report too, which is why haveReport is kept
        // apart from ReportPath.
        if (optionsEnd || argument == "-" || argument.empty() || argument[0] != '-') {
            if (haveReport) {
                error = "more than one report given: " + line.ReportPath + ", " + argument;
                return false;
            }
            line.ReportPath = argument;
            haveReport = true;
            continue;
        }
        if (argument == "--") {
            optionsEnd = true;
            continue;
        }
        // Parsing goes on after this, so a wrong option later in the line still gives an error
        // instead of the help.
        if (argument == "-h" || argument == "--help") {
            line.Help = true;
            continue;
        }
        if (argument == "--version") {
            line.Version = true;
            continue;
        }
        if (!TakeValueOption(ValueOptions, SplitOption(argument), arguments, i, line, error)) {
            return false;
        }
    }
    if (!haveReport && !line.Help && !line.Version) {
        error = "no report given";
        return false;
    }
    return true;
}

namespace {

int Run(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err)
{
    CommandLine line;
    std::string error;
    if (!ParseCommandLine(arguments, line, error)) {
        err << "kestov-inspect: " << error << "\n" << UsageText();
        return NothingDone;
    }
    // Help comes before the version when both are given, and neither touches a report named beside
    // them.
    if (line.Help) {
        out << UsageText();
        return ReadCleanly;
    }
    if (line.Version) {
        out << "kestov-inspect " << KSV_VERSION << "\n";
        return ReadCleanly;
    }

    std::string text;
    const bool fromInput = line.ReportPath == "-";
    std::string why;
    if (!ReadInput(line.ReportPath, in, text, why)) {
        err << "kestov-inspect: cannot read " << (fromInput ? std::string("standard input") : line.ReportPath) << ": "
            << why << "\n";
        return NothingDone;
    }
    Report report = ReadReport(text);
    // Both are looked for by the report's path, which standard input does not have. They add to
    // `report`, so they must come before Inspect.
    if (!fromInput) {
        AddThreadNamesFile(line.ReportPath, report);
        AddScheduleFile(line.ReportPath, report);
    }
    InspectOptions inspectOptions;
    inspectOptions.TolerancePercent = line.TolerancePercent;
    const Inspection inspection = Inspect(report, inspectOptions);

    OutputOptions options;
    options.ReportName = fromInput ? std::string("(standard input)") : line.ReportPath;
    options.TopDrivers = line.TopDrivers;
    options.LatePeriods = line.LateGiven ? line.LatePeriods
                                         : (line.Form == OutputForm::Html ? HtmlLatePeriods : TextLatePeriods);

    if (line.OutputPath.empty()) {
        Write(out, line.Form, report, inspection, options);
        out.flush();
        if (!out) {
            err << "kestov-inspect: cannot write the output\n";
            return NothingDone;
        }
    } else {
        // Opened only now, so a report that cannot be read leaves an earlier output file as it
        // was. From here on the old content is gone, even if writing fails.
        std::ofstream file(line.OutputPath, std::ios::binary | std::ios::trunc);
        if (file) {
            Write(file, line.Form, report, inspection, options);
            // Closing writes out what is still buffered and sets the stream's fail state if that
            // fails, so the test below covers opening, writing and closing alike.
            file.close();
        }
        if (!file) {
            err << "kestov-inspect: cannot write " << line.OutputPath << "\n";
            return NothingDone;
        }
    }

    for (size_t i = 0; i < report.Diagnostics.size() && i < ProblemsListed; ++i) {
        err << options.ReportName << ":" << report.Diagnostics[i].Line << ": " << Utf8(report.Diagnostics[i].Message)
            << "\n";
    }
    // With 25 problems, 20 are listed above and this line tells of 5 more. The exit status goes by
    // the full count, not by the number listed.
    if (report.DiagnosticCount > ProblemsListed) {
        err << options.ReportName << ": " << report.DiagnosticCount - ProblemsListed
            << " more problems (--format json lists them)\n";
    }
    return report.DiagnosticCount == 0 ? ReadCleanly : ReadWithProblems;
}

}  // namespace

int RunInspect(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err)
{
    // Paths, names and lines of the report reach the error stream too.
    TerminalSafeStream safeErr(err);
    // safeErr is made outside the try, so it still exists when the handler writes its message.
    // Other exceptions pass on to the caller.
    try {
        return Run(arguments, in, out, safeErr);
    } catch (const std::bad_alloc&) {
        safeErr << "kestov-inspect: out of memory: the report is too large for the memory this process may use\n";
        return NothingDone;
    }
}

}  // namespace inspect
