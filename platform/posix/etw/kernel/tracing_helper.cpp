#include "platform/posix/etw/kernel/tracing_helper.h"

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/retry_on_interrupt.h"

#ifndef KSV_TRACING_HELPER
#define KSV_TRACING_HELPER "kestov/kestov-tracing-helper"
#endif

namespace ksv_etw {

namespace {

// The helper's path: beside this library, wherever the tree is installed.
std::string HelperPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&MakeInstanceThroughHelper), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    const std::string library = info.dli_fname;
    const size_t slash = library.rfind('/');
    return slash == std::string::npos ? std::string() : library.substr(0, slash + 1) + KSV_TRACING_HELPER;
}

}  // namespace

int MakeInstanceThroughHelper(int number)
{
    const std::string helper = HelperPath();
    if (helper.empty() || access(helper.c_str(), X_OK) != 0) {
        return EACCES;
    }
    const std::string argument = std::to_string(number);
    char* const arguments[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    char* const environment[] = {nullptr};
    // The child starts with default signal handling and no blocked signal,
    // whatever the host set.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        return ENOMEM;
    }
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, helper.c_str(), nullptr, &attributes, arguments, environment);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return EACCES;
    }
    int status = 0;
    const pid_t waited = ksv_posix::RetryOnInterrupt([&] { return waitpid(child, &status, 0); });
    // A host that ignores SIGCHLD has its children reaped at once: the caller
    // then judges by the instance itself.
    if (waited < 0) {
        return 0;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : EACCES;
}

}  // namespace ksv_etw
