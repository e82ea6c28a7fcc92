#include "platform/posix/etw/kernel/kernel_image_map.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/posix/etw/kernel/tracefs_format.h"

namespace ksv_etw {

bool ParseKernelText(std::istream& kallsyms, KernelImage& image)
{
    uint64_t start = 0;
    uint64_t end = 0;
    std::string line;
    while ((start == 0 || end == 0) && std::getline(kallsyms, line)) {
        // "ffffffff81000000 T _stext"; module symbols end in "[module]".
        const size_t space = line.rfind(' ');
        if (space == std::string::npos || line.back() == ']') {
            continue;
        }
        const char* symbol = line.c_str() + space + 1;
        if (std::strcmp(symbol, "_stext") == 0) {
            start = std::strtoull(line.c_str(), nullptr, 16);
        } else if (std::strcmp(symbol, "_etext") == 0) {
            end = std::strtoull(line.c_str(), nullptr, 16);
        }
    }
    if (start == 0 || end <= start) {
        return false;
    }
    image = KernelImage{start, end - start, "vmlinux"};
    return true;
}

std::vector<KernelImage> ParseModules(const std::string& modules)
{
    std::vector<KernelImage> images;
    std::istringstream lines(modules);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, size, refs, deps, state, address;
        if (!(fields >> name >> size >> refs >> deps >> state >> address)) {
            continue;
        }
        const uint64_t base = std::strtoull(address.c_str(), nullptr, 16);
        const uint64_t bytes = std::strtoull(size.c_str(), nullptr, 10);
        // A hidden address reads as 0; a range past the top of the address
        // space is not a module's, and would wrap in every lookup.
        if (base == 0 || bytes == 0 || base + bytes < base) {
            continue;
        }
        images.push_back(KernelImage{base, bytes, name + ".ko"});
    }
    return images;
}

std::vector<KernelImage> ReadModules()
{
    return ParseModules(ReadSmallFile("/proc/modules"));
}

std::vector<KernelImage> ReadKernelImages()
{
    // The kernel's text stays where the boot put it: /proc/kallsyms is read
    // once a process. Each read walks a hundred thousand symbols, tens of
    // milliseconds of the kernel's time, at every start.
    static const std::vector<KernelImage> text = [] {
        std::vector<KernelImage> found;
        KernelImage image;
        std::ifstream kallsyms("/proc/kallsyms");
        if (ParseKernelText(kallsyms, image)) {
            found.push_back(image);
        }
        return found;
    }();
    std::vector<KernelImage> images = text;
    for (KernelImage& module : ReadModules()) {
        images.push_back(std::move(module));
    }
    return images;
}

uint64_t IrqActionTable::Routine(int32_t irq, const char* name, uint32_t nameLength, bool& added)
{
    added = false;
    for (size_t i = 0; i < Actions.size(); ++i) {
        const Action& action = Actions[i];
        if (action.Irq == irq && action.Name.size() == nameLength &&
            action.Name.compare(0, nameLength, name, nameLength) == 0) {
            return IrqActionBase + i * 0x100;
        }
    }
    if (Actions.size() >= MaxIrqActions) {
        return 0;
    }
    Actions.push_back(Action{irq, std::string(name, nameLength)});
    added = true;
    return IrqActionBase + (Actions.size() - 1) * 0x100;
}

}  // namespace ksv_etw
