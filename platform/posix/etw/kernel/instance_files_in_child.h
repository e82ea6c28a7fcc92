// A forked child inherits every descriptor of its parent: those of the
// parent's tracefs instance (the readers', the owner's lock, the files the
// instance's removal writes) would keep the instance, and its lock, for as
// long as the child lives, since close-on-exec does nothing for a fork
// without an exec. The child closes them in its fork handler, found in its
// own descriptor table, which the kernel copies at the fork as one: a file
// the parent's thread was opening or closing at that moment is either in
// it or not, so no gap between an open and its being noted can leave one.
#pragma once

namespace ksv_etw {

// Called before this process first opens a file under any tracefs
// instance (the sweep of stale ones included). Until then a fork has none
// to close, and the child's handler does not list its descriptors: a host
// that never captured pays nothing at its forks.
void NoteInstanceFilesMayBeOpen();

// In a forked child, from its fork handler: closes every inherited
// descriptor of a file under a tracefs instance of ours. Async-signal-safe.
// False when the descriptor table cannot be opened (no /proc): then none is
// closed.
bool CloseInheritedInstanceFiles();

// Whether the last fork's child closed them (CloseInheritedInstanceFiles
// returned true); their numbers are no longer the instance's then.
bool InheritedInstanceFilesClosed();

}  // namespace ksv_etw
