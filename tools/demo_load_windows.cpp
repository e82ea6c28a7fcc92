// Disk and network load are left to the POSIX build; the kernel's reader is
// the system's own on Windows, with no thread of ours to measure.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/demo_load.h"

void LoadRunner::Disk()
{
    std::fprintf(stderr, "demo_host: the disk load is not available on this platform\n");
}

void LoadRunner::Net()
{
    std::fprintf(stderr, "demo_host: the network load is not available on this platform\n");
}

ReaderCpu KernelReaderCpu()
{
    return ReaderCpu{false, 0};
}

// No FIFO can stand at a name in a Windows folder; the caller already took
// a regular file that is no link.
bool ReadRegularFile(const std::filesystem::path& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    bytes = text.str();
    return static_cast<bool>(in);
}
