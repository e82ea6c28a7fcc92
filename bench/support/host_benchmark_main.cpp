/*
 * Takes the benchmark flags first, then hands over the host folders, or exits 1 if unready.
 */
#include <benchmark/benchmark.h>

#include "bench/support/host_benchmark.h"

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const ksv_support::HostFolders folders;
    if (!folders.Ready()) {
        return 1;
    }
    ksv_bench::RunInHostFolders(folders);
    benchmark::Shutdown();
    return 0;
}
