// What the kernel logger lists as images on Linux: the kernel's text, its
// loaded modules, and one small image of our own for every interrupt
// action, x86 vector and softirq, so that each routine of an ISR or DPC line
// resolves to a name a user recognises ("virtio1-req.0", "NET_RX").
//
// The analysis keeps the low 32 bits of addresses. Kernel text and modules
// lie in the top 2 GB on x86-64, whose low halves start at 0x80000000; the
// routines we make up lie below that, so neither shadows the other.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace ksv_etw {

struct KernelImage {
    uint64_t Base;
    uint64_t Size;
    std::string Name;
};

// The kernel's text from /proc/kallsyms lines (_stext to _etext); false when
// absent or hidden (addresses shown as 0).
bool ParseKernelText(std::istream& kallsyms, KernelImage& image);
// Loaded modules from /proc/modules text ("name size refs deps state addr"),
// named "<name>.ko"; modules whose address is hidden are left out.
std::vector<KernelImage> ParseModules(const std::string& modules);

// The kernel text (read once a process) and the modules of the running
// kernel.
std::vector<KernelImage> ReadKernelImages();
// The modules of the running kernel only.
std::vector<KernelImage> ReadModules();

constexpr uint64_t MadeUpImageSize = 0xFF;  // the next image starts 0x100 further
constexpr uint64_t IrqActionBase = 0x7F000000ull;
constexpr uint32_t MaxIrqActions = 4096;
constexpr uint64_t VectorBase = 0x7F100000ull;
constexpr uint64_t SoftirqBase = 0x7F200000ull;

// The softirqs of the kernel, by vector number.
constexpr const char* SoftirqNames[] = {"HI",    "TIMER",   "NET_TX", "NET_RX",  "BLOCK",
                                        "IRQ_POLL", "TASKLET", "SCHED", "HRTIMER", "RCU"};
constexpr uint32_t SoftirqCount = sizeof SoftirqNames / sizeof SoftirqNames[0];

// The x86 vectors that trace entry and exit, by their event name stem.
constexpr const char* VectorNames[] = {"local_timer",   "reschedule",       "call_function",
                                       "call_function_single", "irq_work", "x86_platform_ipi",
                                       "thermal_apic",  "error_apic",       "spurious_apic"};
constexpr uint32_t VectorCount = sizeof VectorNames / sizeof VectorNames[0];

inline uint64_t SoftirqRoutine(uint32_t vec)
{
    return SoftirqBase + static_cast<uint64_t>(vec) * 0x100;
}

inline uint64_t VectorRoutine(uint32_t index)
{
    return VectorBase + static_cast<uint64_t>(index) * 0x100;
}

// Interrupt actions in order of first appearance: each (irq, name) pair gets
// the next routine address.
class IrqActionTable {
public:
    // The routine of the action; `added` when it is new (then it has an
    // image to announce). 0 when the table is full.
    uint64_t Routine(int32_t irq, const char* name, uint32_t nameLength, bool& added);
    void Clear() { Actions.clear(); }

private:
    struct Action {
        int32_t Irq;
        std::string Name;
    };
    std::vector<Action> Actions;
};

}  // namespace ksv_etw
