/* A complete host that captures: it makes the report folder beside its own
 * executable (the library captures only where that folder exists), names its
 * threads, marks every buffer edge of a 5.33 ms engine period for a few
 * seconds from an engine thread, then stops and writes the report.
 *
 * Linux (POSIX). Build it against an installed Kestov:
 *   cc -O2 host.c -o host $(pkg-config --cflags --libs kestov) -pthread
 * or with CMake (CMakeLists.txt here). Run it as a user who may trace the
 * kernel (root, or a member of the tracing group: kestov-setup-tracing). */
#define _GNU_SOURCE
#include <kestov.h>

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define PERIOD_NS 5333333L /* 256 frames at 48000 Hz */

static atomic_int running = 1;

/* The folder "MarlowenKestov" beside this program's executable, made when it
 * is missing. The library looks for it beside the executable of the process,
 * not in the current folder. */
static int make_report_folder(char* folder, size_t size)
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return 0;
    }
    self[length] = '\0';
    char* slash = strrchr(self, '/');
    *slash = '\0';
    if (snprintf(folder, size, "%s/MarlowenKestov", self) >= (int)size) {
        return 0;
    }
    if (mkdir(folder, 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "host: cannot make %s: %s\n", folder, strerror(errno));
        return 0;
    }
    return 1;
}

static void add_ns(struct timespec* t, long ns)
{
    t->tv_nsec += ns;
    while (t->tv_nsec >= 1000000000L) {
        t->tv_nsec -= 1000000000L;
        ++t->tv_sec;
    }
}

/* The engine: wakes once a period, marks the edge at once, then "renders".
 * The marker call takes no lock and never blocks: safe on a real-time
 * thread. */
static void* engine(void* unused)
{
    (void)unused;
    SetThreadFriendlyName("Audio Engine");
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (atomic_load(&running)) {
        add_ns(&next, PERIOD_NS);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        LogDiagnosticEvent(KESTOV_EVENT_BUFFER_EDGE);
        /* Woken more than half a period late: a dropout. */
        const long late = (now.tv_sec - next.tv_sec) * 1000000000L + (now.tv_nsec - next.tv_nsec);
        if (late > PERIOD_NS / 2) {
            LogDiagnosticEvent(KESTOV_EVENT_ENGINE_ERROR);
        }
    }
    return NULL;
}

int main(int argc, char** argv)
{
    const unsigned seconds = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 10) : 3;
    char folder[PATH_MAX];
    if (!make_report_folder(folder, sizeof folder)) {
        return 1;
    }

    /* Control thread: start the capture before the engine runs. */
    SetThreadFriendlyName("Control");
    StartEngineDiagnostics();

    pthread_t thread;
    if (pthread_create(&thread, NULL, engine, NULL) != 0) {
        return 1;
    }
    LogDiagnosticEvent(KESTOV_EVENT_DECK_START);
    sleep(seconds);
    LogDiagnosticEvent(KESTOV_EVENT_DECK_STOP);
    atomic_store(&running, 0);
    pthread_join(thread, NULL);

    /* Control thread, later: stop, then write the report (this takes time
     * in proportion to the capture; never on the engine thread). */
    StopEngineDiagnostics();
    DiagnoseEngineAndReport();
    printf("host: the report is in %s\n", folder);
    return 0;
}
