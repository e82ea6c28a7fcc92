// A host of its own for a capture test: capture_host.exe and kestov.dll in a
// folder of the test's making, run as this user or as a plain user.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <string>

#include "windows_files.h"

namespace windows_test {

// Creates `path` readable and writable by this user whatever the folders
// above it allow, so that a plain-user child of an elevated test can write
// its report there.
inline bool MakeUserFolder(const std::wstring& path)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    const bool known = GetTokenInformation(token, TokenUser, user, sizeof(user), &size) != 0;
    CloseHandle(token);
    LPWSTR sid = nullptr;
    if (!known || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid)) {
        return false;
    }
    const std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")(A;OICI;FA;;;SY)";
    LocalFree(sid);
    SECURITY_ATTRIBUTES attributes = {};
    attributes.nLength = sizeof(attributes);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &attributes.lpSecurityDescriptor, nullptr)) {
        return false;
    }
    const bool made = CreateDirectoryW(path.c_str(), &attributes) != 0;
    LocalFree(attributes.lpSecurityDescriptor);
    return made;
}

// This process's token without the groups that may control event tracing
// (Administrators, Performance Log Users) and without its privileges: what a
// host started by a plain user, or by an administrator without elevation,
// runs with. Null on failure.
inline HANDLE PlainUserToken()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_QUERY, &token)) {
        return nullptr;
    }
    const WELL_KNOWN_SID_TYPE groups[] = {WinBuiltinAdministratorsSid, WinBuiltinPerfLoggingUsersSid,
                                          WinBuiltinPerfMonitoringUsersSid};
    BYTE sids[3][SECURITY_MAX_SID_SIZE];
    SID_AND_ATTRIBUTES disabled[3] = {};
    for (size_t i = 0; i < 3; ++i) {
        DWORD size = SECURITY_MAX_SID_SIZE;
        if (!CreateWellKnownSid(groups[i], nullptr, sids[i], &size)) {
            CloseHandle(token);
            return nullptr;
        }
        disabled[i].Sid = sids[i];
    }
    HANDLE plain = nullptr;
    if (!CreateRestrictedToken(token, DISABLE_MAX_PRIVILEGE, 3, disabled, 0, nullptr, 0, nullptr, &plain)) {
        plain = nullptr;
    }
    CloseHandle(token);
    return plain;
}

struct HostRun {
    DWORD StartError = 0;  // why the host did not start; 0 when it ran
    bool Finished = false;
    DWORD ExitCode = 0;
};

// Runs `folder`\capture_host.exe with `arguments`, its TMP set to `folder`,
// with `token` (null: this process's own), and waits for it.
inline HostRun RunCaptureHost(const std::wstring& folder, const std::wstring& arguments, HANDLE token)
{
    HostRun run;
    const std::wstring program = folder + L"\\capture_host.exe";
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;

    // The child takes its environment from this process's, TMP changed while
    // it starts.
    wchar_t savedTmp[32768];
    const DWORD savedLength = GetEnvironmentVariableW(L"TMP", savedTmp, 32768);
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    const BOOL started =
        token != nullptr
            ? CreateProcessAsUserW(token, program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   folder.c_str(), &startup, &process)
            : CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                             &startup, &process);
    run.StartError = started ? 0 : GetLastError();
    SetEnvironmentVariableW(L"TMP", savedLength > 0 && savedLength < 32768 ? savedTmp : nullptr);
    if (!started) {
        return run;
    }
    run.Finished = WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0;
    if (!run.Finished) {
        TerminateProcess(process.hProcess, 3);
        WaitForSingleObject(process.hProcess, 10000);
    }
    GetExitCodeProcess(process.hProcess, &run.ExitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return run;
}

// A fresh folder `folder` holding capture_host.exe and kestov.dll from
// `hostFolder`, and its report folder.
inline bool PrepareCaptureHost(const std::wstring& hostFolder, const std::wstring& folder)
{
    const size_t cut = folder.find_last_of(L'\\');
    return RemoveTree(folder) && cut != std::wstring::npos && MakeFolders(folder.substr(0, cut)) &&
           MakeUserFolder(folder) &&
           CopyFileW((hostFolder + L"\\capture_host.exe").c_str(), (folder + L"\\capture_host.exe").c_str(),
                     FALSE) &&
           CopyFileW((hostFolder + L"\\kestov.dll").c_str(), (folder + L"\\kestov.dll").c_str(), FALSE) &&
           MakeFolders(folder + L"\\MarlowenKestov");
}

}  // namespace windows_test
