// The Kestov library as a host loads it: by path, its five functions bound
// by name.
#pragma once

struct KestovCalls {
    void (*Start)();
    void (*Stop)();
    void (*Diagnose)();
    void (*Log)(int);
    void (*Name)(const char*);
};

// Loads the library beside this program, else where an installed tree keeps
// it, and binds the five functions; false when it is not found or lacks one.
bool LoadKestov(KestovCalls& kestov);
