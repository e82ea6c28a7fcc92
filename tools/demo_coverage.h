// What stretch of the demo's report the kernel trace covers, in the words of
// kestov-inspect.
#pragma once

#include <string>

// "kernel events cover periods 4169-5630, the last 7.8 s of 30.0 s"; empty
// when the file cannot be read or the inspector is not built.
std::string ReportCoverageLine(const std::string& reportPath);
