// The one main of the benchmarks that run as a host (host_benchmark_main.cpp):
// Google Benchmark's arguments, then the host's folders (a fresh report folder
// beside the program and a private "TMP"), then the program's own run.
#pragma once

#include "support/host_folders.h"

namespace ksv_bench {

// Defined by each program that links kestov_host_benchmark_main: runs its
// benchmarks (benchmark::RunSpecifiedBenchmarks) with whatever they need
// around them. The folders live until it returns.
void RunInHostFolders(const ksv_support::HostFolders& folders);

}  // namespace ksv_bench
