// Telling a file we made from whatever else may stand at its name later: a
// link, a FIFO, a device, another user's file, a copy put in its place.
#pragma once

#ifndef KSV_PLATFORM_API
#define KSV_PLATFORM_API
#endif

// Which file a name led to when it was noted: its volume (device) and its
// index (inode) there.
struct OwnFileIdentity {
    ULONGLONG Volume;
    ULONGLONG Index;
};

// True when `path` names, itself and not through a link, a regular file of
// this process's user with one link; `identity` then receives its identity.
// Never opens the file, so nothing at the name can make it wait.
KSV_PLATFORM_API bool NoteOwnFile(LPCWSTR path, OwnFileIdentity* identity);

// True when `path` still names the very file noted in `identity`, as
// NoteOwnFile would find it.
KSV_PLATFORM_API bool IsNotedOwnFile(LPCWSTR path, const OwnFileIdentity& identity);

// Deletes the entry at `path` only while it is the noted file; false when
// it is not, or the deletion failed.
KSV_PLATFORM_API bool DeleteNotedOwnFile(LPCWSTR path, const OwnFileIdentity& identity);
