// The file name of the Kestov library as a host finds it beside itself.
#pragma once

#ifdef _WIN32
#define KSV_LIBRARY_FILE_NAME L"kestov.dll"
#else
#define KSV_LIBRARY_FILE_NAME u"libkestov.so"
#endif
