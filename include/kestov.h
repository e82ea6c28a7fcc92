/* Kestov: latency diagnostics for real-time audio hosts.
 *
 * A host links the library (kestov.dll, libkestov.so.0) or loads it by path
 * and calls these five functions over its life: SetThreadFriendlyName on the
 * threads that reports should name, StartEngineDiagnostics, LogDiagnosticEvent
 * at every buffer edge, StopEngineDiagnostics, DiagnoseEngineAndReport.
 *
 * Nothing crosses the boundary but the arguments: no function returns a
 * result, lets a failure or exception reach the caller, or keeps a pointer of
 * the host's after it returns. A capture only takes effect when the folder
 * "MarlowenKestov" exists beside the host executable; the report is written
 * there. The header includes nothing and is plain C (C99 or later) and C++. */
#ifndef KESTOV_H
#define KESTOV_H

/* The library's version: major, minor, patch, and all three in one number
 * (10000 * major + 100 * minor + patch) for a test in the preprocessor. The
 * major version is the soname's (libkestov.so.0). */
#define KESTOV_VERSION_MAJOR 0
#define KESTOV_VERSION_MINOR 1
#define KESTOV_VERSION_PATCH 0
#define KESTOV_VERSION (KESTOV_VERSION_MAJOR * 10000 + KESTOV_VERSION_MINOR * 100 + KESTOV_VERSION_PATCH)

/* The codes of LogDiagnosticEvent. */
#define KESTOV_EVENT_BUFFER_EDGE 1  /* the engine's buffer edge: closes one period, opens the next */
#define KESTOV_EVENT_VIDEO_SYNC 2   /* a video frame's sync */
#define KESTOV_EVENT_DECK_START 3   /* the transport (deck) starts */
#define KESTOV_EVENT_DECK_STOP 4    /* the transport stops */
#define KESTOV_EVENT_ENGINE_ERROR 5 /* a dropout, a missed deadline or another engine error */

#ifdef __cplusplus
extern "C" {
#endif

/* Begins a capture: discards an earlier one unanalysed (its report file stays,
 * empty), opens a new report file and starts the trace sessions. Call from a
 * control thread, never the engine's: it creates files and starts sessions.
 * Without the report folder it starts nothing. */
void StartEngineDiagnostics(void);

/* Ends the recording; the trace files wait for DiagnoseEngineAndReport.
 * Call from a control thread: it flushes the sessions. Returns at once when
 * nothing is being captured. */
void StopEngineDiagnostics(void);

/* Stops a running recording, writes the report, closes it and deletes the
 * trace files. The whole analysis runs on the calling thread and takes time
 * in proportion to the capture: call it when the engine can do without the
 * thread, at the end of a session or on request. Does nothing without a
 * capture. */
void DiagnoseEngineAndReport(void);

/* Records one marker, one of the KESTOV_EVENT_ codes above: 1 buffer edge,
 * 2 video sync, 3 deck start, 4 deck stop, 5 engine error; other codes are
 * recorded as unknown. Made for the engine's real-time thread: one test of the state and one event into a trace buffer;
 * it never takes a lock, allocates or blocks (an event that finds no free
 * buffer is counted as lost). Does nothing while not capturing. */
void LogDiagnosticEvent(int code);

/* Names the calling thread in reports; a later call renames it. Any thread,
 * any time, the engine's too: it copies at most 63 bytes of the name into a
 * fixed table of 256 threads, without a lock or an allocation. A null name is
 * ignored, as is a thread beyond the 256th. */
void SetThreadFriendlyName(const char* name);

#ifdef __cplusplus
}
#endif

#endif
