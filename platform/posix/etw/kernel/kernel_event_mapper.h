// Turns raw tracefs records of one CPU into the kernel logger's events:
// sched_switch into a context switch, a handler's entry and exit into one
// ISR, DPC (softirq) or timer DPC (hrtimer expiry) event stamped at the exit
// with the entry time as InitialTime, and the first appearance of an
// interrupt action into an image of its name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "events/kernel_events.h"
#include "platform/posix/etw/kernel/kernel_image_map.h"
#include "platform/posix/etw/kernel/ring_page.h"
#include "platform/posix/etw/kernel/tracefs_format.h"

namespace ksv_etw {

// The event groups a kernel session asked for.
struct KernelGroups {
    bool ContextSwitches;
    bool Interrupts;
    bool Dpcs;  // softirqs and hrtimer expiries
    bool Images;
};

enum class KernelRecordKind : uint8_t { ContextSwitch, Interrupt, Dpc, TimerDpc, Image };

// Image event types: listed at the start of the capture, or loaded during it.
constexpr uint8_t ImageListedType = ImageListedEventType;
constexpr uint8_t ImageLoadedType = ImageLoadEventType;

struct KernelRecord {
    uint64_t Time;
    uint64_t InitialTime;  // ISR and DPCs: when the routine began
    uint64_t Routine;      // ISR and DPCs
    uint32_t ThreadId;     // context switch: the new thread; else the interrupted one
    uint32_t OldThreadId;  // context switch
    uint32_t Image;        // image: index into KernelEventMapper::Images
    uint16_t Vector;       // ISR: the irq line
    uint16_t Processor;    // the CPU that recorded it; images: 0
    uint8_t ImageType;
    KernelRecordKind Kind;
};

class KernelEventMapper {
public:
    explicit KernelEventMapper(const KernelGroups& groups) : Groups(groups) {}

    // Learns, from the format files under `eventsDirectory`, every event that
    // the groups need. Returns the "system/name" of each event learnt, the
    // ones to enable; empty when a group's events are missing.
    std::vector<std::string> Configure(const std::string& eventsDirectory);
    // Learns one event's layout (for Configure, and for tests); false when
    // the format lacks a field the mapping reads.
    bool Learn(const char* system, const char* name, const TraceEventFormat& format);

    // Maps one raw record from `cpu`, appending what it gives to `out`.
    void Map(uint32_t cpu, const RingRecord& record, std::vector<KernelRecord>& out);

    // Images announced so far; Image records index into it.
    std::vector<KernelImage> Images;

    uint64_t UnmatchedExits() const { return Unmatched; }

private:
    enum class Route : uint8_t { None, Switch, IrqEntry, IrqExit, SoftirqEntry, SoftirqExit,
                                 HrtimerEntry, HrtimerExit, VectorEntry, VectorExit };
    enum class OpenKind : uint8_t { IrqLine, Vector, Softirq, Hrtimer };
    struct RouteEntry {
        Route Kind = Route::None;
        uint8_t Index = 0;  // vector index
        int16_t First = -1;
        int16_t Second = -1;
        int16_t Pid = -1;
    };
    struct Open {
        OpenKind Kind;
        uint64_t Key;
        uint64_t Start;
        uint64_t Routine;
        uint32_t Vector;
    };
    static constexpr uint32_t MaxNesting = 16;
    struct CpuState {
        Open Stack[MaxNesting];
        uint32_t Depth = 0;
    };

    void Push(uint32_t cpu, const Open& open);
    bool Pop(uint32_t cpu, OpenKind kind, uint64_t key, Open& found);

    KernelGroups Groups;
    std::vector<RouteEntry> Routes;  // by event id
    std::vector<CpuState> Cpus;
    IrqActionTable IrqActions;
    uint64_t Unmatched = 0;
};

}  // namespace ksv_etw

namespace ksv_etw {

// The groups of a kernel session: its group masks when its flags have the
// extension form (word 0: image loads 0x4; word 1: context switches 0x4,
// DPCs and timer DPCs 0x80, interrupts 0x4000), else its plain flags.
KernelGroups GroupsOf(uint32_t enableFlags, const uint32_t* groupMasks, uint32_t groupMaskCount);

}  // namespace ksv_etw
