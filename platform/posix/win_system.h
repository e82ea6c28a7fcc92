// Process, file, registry, module, time and synchronisation services for
// POSIX, spelled as Windows spells them. Paths cross this boundary in Windows
// form; platform/posix/path_mapping.h states the one rule that maps them.
#pragma once

#include <pthread.h>

#include "platform/posix/win_types.h"

#ifndef KSV_PLATFORM_API
#define KSV_PLATFORM_API __attribute__((visibility("default")))
#endif

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define KEY_QUERY_VALUE 0x0001u
#define KEY_READ 0x20019u
#define REG_DWORD 4u

#define CP_ACP 0u
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x00000008u

// A re-entrant lock, as a Windows critical section is. Lock order
// (etw/facility/README.md): the system's DiagnosticsLock comes before every
// lock of this layer, which start, stop and analysis take inside it.
typedef struct _CRITICAL_SECTION {
    pthread_mutex_t Mutex;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

KSV_PLATFORM_API DWORD WINAPI GetLastError(void);
KSV_PLATFORM_API void WINAPI SetLastError(DWORD dwErrCode);

KSV_PLATFORM_API DWORD WINAPI GetCurrentThreadId(void);
KSV_PLATFORM_API DWORD WINAPI GetCurrentProcessId(void);
KSV_PLATFORM_API void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime);
KSV_PLATFORM_API void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
KSV_PLATFORM_API BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
KSV_PLATFORM_API BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

KSV_PLATFORM_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
KSV_PLATFORM_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
KSV_PLATFORM_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
KSV_PLATFORM_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

KSV_PLATFORM_API LONG WINAPI InterlockedIncrement(LONG volatile* Addend);
KSV_PLATFORM_API LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange,
                                                        LONG Comperand);

// The host executable's path in Windows form when hModule is null.
KSV_PLATFORM_API DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
KSV_PLATFORM_API UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
KSV_PLATFORM_API DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);

KSV_PLATFORM_API HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                           LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                           DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                           HANDLE hTemplateFile);
KSV_PLATFORM_API BOOL WINAPI CloseHandle(HANDLE hObject);
KSV_PLATFORM_API BOOL WINAPI DeleteFileW(LPCWSTR lpFileName);
KSV_PLATFORM_API DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName);

KSV_PLATFORM_API LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions,
                                              REGSAM samDesired, PHKEY phkResult);
KSV_PLATFORM_API LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                                                 LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
KSV_PLATFORM_API LSTATUS WINAPI RegCloseKey(HKEY hKey);

KSV_PLATFORM_API HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
KSV_PLATFORM_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
KSV_PLATFORM_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15

// The calling thread's pseudo handle; SetThreadPriority accepts only it.
// TIME_CRITICAL is SCHED_FIFO (needs CAP_SYS_NICE or an rtprio limit: else
// FALSE with ERROR_ACCESS_DENIED), IDLE is SCHED_IDLE, the others nice values.
KSV_PLATFORM_API HANDLE WINAPI GetCurrentThread(void);
KSV_PLATFORM_API BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority);
KSV_PLATFORM_API int WINAPI GetThreadPriority(HANDLE hThread);

KSV_PLATFORM_API int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr,
                                                int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar);
