// The file name of the Kestov library as a host finds it beside itself, and
// the path from an installed program's folder to the installed library.
#pragma once

#ifdef _WIN32
#define KSV_LIBRARY_FILE_NAME L"kestov.dll"
// Installed programs share bin/ with kestov.dll.
#define KSV_INSTALLED_LIBRARY_PATH KSV_LIBRARY_FILE_NAME
#else
#define KSV_LIBRARY_FILE_NAME u"libkestov.so"
// The build gives the install layout's path (bin to lib, and the soname).
#ifndef KSV_INSTALLED_LIBRARY
#define KSV_INSTALLED_LIBRARY "../lib/libkestov.so.0"
#endif
#define KSV_INSTALLED_LIBRARY_PATH u"" KSV_INSTALLED_LIBRARY
#endif
