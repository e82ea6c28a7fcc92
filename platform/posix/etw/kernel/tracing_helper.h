// The set-user-id helper that makes a tracefs instance for a user who may
// not make a usable one alone (a member of the tracing group: the kernel
// gives an instance's files to root, mode 0640, whoever made it). It lies
// beside the platform library, in kestov/kestov-tracing-helper.
#pragma once

#include <string>

namespace ksv_etw {

// Asks the helper to make instances/kestov-<pid>, or kestov-<pid>-<number>
// for `number` 2 and up, and give it to this process's user. 0 when it did;
// EEXIST when the name was taken; another errno (EACCES when there is no
// helper or it may not be run) otherwise.
int MakeInstanceThroughHelper(int number);

}  // namespace ksv_etw
