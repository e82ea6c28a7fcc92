// Where the demo host runs, so that its reports have a folder of the user's
// own. The library writes reports into "MarlowenKestov" beside the running
// executable; an installed demo host (bin/ of a prefix, /usr/bin) must not
// make a folder there, as root or not. So where the library is not beside
// the program, it runs a copy of itself from $XDG_DATA_HOME/kestov-demo-host
// (else ~/.local/share/kestov-demo-host, mode 0700, the user's own), beside
// links to the installed libraries.
#pragma once

#include <filesystem>
#include <string>

// Returns when this process is the one to run the demo (a build tree, or the
// copy itself); otherwise replaces it with the copy and returns only on
// failure, with `error` set. `note` is set for the copy: what to tell the
// user about where it runs.
bool RunWhereReportsMayGo(char** argv, std::string& note, std::string& error);

// The folder of the running executable, where the library looks for
// "MarlowenKestov" (not argv[0]'s, which a program run by name from PATH
// does not hold).
std::filesystem::path ExecutableFolder();

// Whether standard output is a terminal: the progress line is for one.
bool OutputIsTerminal();
