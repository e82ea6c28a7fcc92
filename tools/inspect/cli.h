// The command line of kestov-inspect.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace inspect {

enum class OutputForm { Text, Json, Html };

struct CommandLine {
    std::string ReportPath;      // "-" for standard input
    OutputForm Form = OutputForm::Text;
    std::string OutputPath;      // empty: standard output
    double TolerancePercent = 10;
    size_t TopDrivers = 20;
    bool LateGiven = false;
    size_t LatePeriods = 0;
    bool Help = false;
    bool Version = false;
};

// Exit statuses.
constexpr int ReadCleanly = 0;
constexpr int ReadWithProblems = 1;
constexpr int NothingDone = 2;

// False with a message when the arguments (without the program's name) are
// not a command line of the program.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine& line, std::string& error);

const char* UsageText();

// The whole program: reads the report, writes the inspection, lists the
// report's problems on `err`; returns the exit status.
int RunInspect(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace inspect
