/* Kestov: latency diagnostics for real-time audio hosts.
 *
 * The host loads the library and calls these five functions. None of them
 * returns a result and none lets a failure or exception reach the caller.
 * A capture only takes effect when the folder "MarlowenKestov" exists beside
 * the host executable; the report is written there. */
#ifndef KESTOV_H
#define KESTOV_H

#ifdef __cplusplus
extern "C" {
#endif

/* Discards any earlier capture, opens a new report file and starts recording.
 * Call from a control thread, never from the audio engine's thread: it starts
 * trace sessions and creates files. */
void StartEngineDiagnostics(void);

/* Ends the recording; the trace files wait for DiagnoseEngineAndReport. */
void StopEngineDiagnostics(void);

/* Stops a running recording, writes the report, closes it and deletes the
 * trace files. Runs the whole analysis on the calling thread. */
void DiagnoseEngineAndReport(void);

/* Records one marker while capturing: 1 buffer edge, 2 video sync, 3 deck
 * start, 4 deck stop, 5 engine error; other codes are recorded as unknown.
 * Safe on the engine's real-time thread: takes no lock, allocates nothing,
 * never blocks. Does nothing while not capturing. */
void LogDiagnosticEvent(int code);

/* Names the calling thread in reports (at most 63 bytes are kept; null is
 * ignored). Lock-free; callable from any thread at any time. */
void SetThreadFriendlyName(const char* name);

#ifdef __cplusplus
}
#endif

#endif
