// Runs the library's attach step after the static objects of the including
// translation unit are built and its detach step before they are destroyed.
// Place KSV_LOAD_NOTIFIER after those objects, once, in that unit.
#pragma once

#ifdef _WIN32
// The loader calls DllMain after the C runtime has built the static objects
// and before it destroys them.
#define KSV_LOAD_NOTIFIER(attach, detach)                                          \
    extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)               \
    {                                                                             \
        if (reason == DLL_PROCESS_ATTACH) {                                       \
            attach();                                                             \
        } else if (reason == DLL_PROCESS_DETACH) {                                \
            detach();                                                             \
        }                                                                         \
        return TRUE;                                                              \
    }
#else
// A last static object of the unit: built after, destroyed before the others.
#define KSV_LOAD_NOTIFIER(attach, detach)                                          \
    namespace {                                                                   \
    struct LoadNotifier {                                                         \
        LoadNotifier() { attach(); }                                              \
        ~LoadNotifier() { detach(); }                                             \
        LoadNotifier(const LoadNotifier&) = delete;                               \
        LoadNotifier& operator=(const LoadNotifier&) = delete;                    \
    } TheLoadNotifier;                                                            \
    }
#endif
