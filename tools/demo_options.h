// The demo host's command line: what a run is asked to do, read from one
// table of options, and the help text.
#pragma once

#include <string>

#include "tools/demo_load.h"

struct DemoOptions {
    double Seconds = 10;
    int Frames = 256;
    int Rate = 48000;
    bool CreateFolder = true;
    bool RealTime = true;
    double StopAfterError = -1;  // seconds after the first missed deadline; below 0: run on
    LoadKinds Load{};
};

void PrintUsage();

// "cpu,disk,net", any of them; false for anything else.
bool ParseLoadKinds(const std::string& text, LoadKinds& kinds);

// Reads the options into `options`; false after saying on standard error
// what was wrong. --help and --version print their text and exit with 0.
bool ParseOptions(int argc, char** argv, DemoOptions& options);
