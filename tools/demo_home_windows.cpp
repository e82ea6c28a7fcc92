#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "tools/demo_home.h"

// A Windows host's folder is where its installer or the user put it; the
// demo host runs where it is.
bool RunWhereReportsMayGo(char**, std::string&, std::string&)
{
    return true;
}

std::filesystem::path ExecutableFolder()
{
    wchar_t path[1024] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, 1024);
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

bool OutputIsTerminal()
{
    return _isatty(_fileno(stdout)) != 0;
}
