// The kernel image readers on arbitrary text, as a foreign or hardened
// kernel could list /proc/kallsyms and /proc/modules. The input is the
// symbol text, a NUL, then the modules text. Every image given back is a
// sound range with a name of its own line.
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "platform/posix/etw/kernel/kernel_image_map.h"

namespace {

void CheckImage(const ksv_etw::KernelImage& image)
{
    if (image.Size == 0 || image.Base + image.Size < image.Base) {
        std::abort();
    }
    if (image.Name.empty() || image.Name.find('\n') != std::string::npos) {
        std::abort();
    }
    kestov_fuzz::Touch(image.Name.data(), image.Name.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const auto* split = static_cast<const char*>(std::memchr(text, '\0', size));
    const size_t symbolsLength = split != nullptr ? static_cast<size_t>(split - text) : size;
    std::istringstream symbols(std::string(text, symbolsLength));
    ksv_etw::KernelImage kernel{};
    if (ksv_etw::ParseKernelText(symbols, kernel)) {
        CheckImage(kernel);
    }
    const std::string modules = split != nullptr ? std::string(split + 1, size - symbolsLength - 1) : std::string();
    for (const ksv_etw::KernelImage& module : ksv_etw::ParseModules(modules)) {
        CheckImage(module);
    }
    return 0;
}
