// The kernel reader's path from raw ring-page bytes to the records it
// writes, as a damaged or foreign ring buffer could hand them out: the
// input, cut into 4096-byte pages of four CPUs in turn, goes through
// ParseRingPage, each raw record through KernelEventMapper::Map as its CPU's,
// and each mapped record through FormKernelEvent into the Windows kernel's
// layout. Every record names an image or thread name that exists, is of
// its CPU, and comes out with the payload its layout has; every byte is read.
#include <cstdlib>
#include <vector>

#include "events/kernel_events.h"
#include "fuzz_support.h"
#include "kernel_page_formats.h"
#include "platform/posix/etw/kernel/kernel_event_mapper.h"
#include "platform/posix/etw/kernel/kernel_record_layout.h"
#include "platform/posix/etw/kernel/ring_page.h"

namespace {

using namespace ksv_etw;

constexpr size_t PageBytes = 4096;
constexpr uint32_t Cpus = 4;

// What /proc would tell, made up from the thread id: no file is read.
bool MadeUpFacts(uint32_t threadId, ThreadFacts& facts)
{
    if (threadId % 3 == 0) {
        return false;  // gone
    }
    facts.ProcessId = threadId / 2;
    facts.Policy = static_cast<int32_t>(threadId % 7);
    facts.Priority = static_cast<int32_t>(threadId % 100) - 20;
    facts.ProcessName = std::string(threadId % 17, 'p');
    return true;
}

bool OwnEveryFifth(uint32_t threadId)
{
    return threadId % 5 == 0;
}

// Configured once; each input maps with a copy, as a kept instance's
// capture does.
const KernelEventMapper& Configured()
{
    static const KernelEventMapper* mapper = [] {
        auto* made = new KernelEventMapper(KernelGroups{true, true, true, true}, &MadeUpFacts, &OwnEveryFifth);
        for (const kestov_fuzz::PageEvent& event : kestov_fuzz::PageEvents) {
            if (!made->Learn(event.System, event.Name, kestov_fuzz::PageEventFormat(event))) {
                std::abort();
            }
        }
        return made;
    }();
    return *mapper;
}

struct Pages {
    explicit Pages(const KernelEventMapper& configured) : Mapper(configured) {}
    KernelEventMapper Mapper;
    uint32_t Cpu = 0;
    std::vector<KernelRecord> Out;
    EVENT_TRACE_HEADER Header{};
    std::vector<uint8_t> Payload;
};

size_t PayloadBytes(const KernelRecord& record, const KernelEventMapper& mapper)
{
    switch (record.Kind) {
    case KernelRecordKind::ContextSwitch:
        return sizeof(ContextSwitchPayload);
    case KernelRecordKind::ReadyThread:
        return sizeof(ReadyThreadPayload);
    case KernelRecordKind::Interrupt:
        return sizeof(IsrPayload);
    case KernelRecordKind::Dpc:
    case KernelRecordKind::TimerDpc:
        return sizeof(DpcPayload);
    case KernelRecordKind::Image: {
        const size_t units = mapper.Images[record.Image].Name.size();
        return sizeof(ImagePayloadV3_64) + ((units < 255 ? units : 255) + 1) * 2;
    }
    case KernelRecordKind::ThreadName: {
        // The thread's name and the process's, each zero-terminated.
        const KernelThreadName& name = mapper.Names[record.Image];
        return sizeof(ThreadNamePayload) + (strnlen(name.Comm, sizeof name.Comm) + 1) * 2 + sizeof(ThreadNameTail) +
               (name.Facts.ProcessName.size() + 1) * 2;
    }
    }
    std::abort();
}

void OnRecord(void* context, const RingRecord& raw)
{
    Pages& pages = *static_cast<Pages*>(context);
    pages.Out.clear();
    pages.Mapper.Map(pages.Cpu, raw, pages.Out);
    for (const KernelRecord& record : pages.Out) {
        const bool image = record.Kind == KernelRecordKind::Image;
        if ((image && record.Image >= pages.Mapper.Images.size()) ||
            (record.Kind == KernelRecordKind::ThreadName && record.Image >= pages.Mapper.Names.size()) ||
            (!image && record.Processor != pages.Cpu)) {
            std::abort();
        }
        FormKernelEvent(record, pages.Mapper, pages.Header, pages.Payload);
        if (pages.Payload.size() != PayloadBytes(record, pages.Mapper) || pages.Header.ThreadId != record.ThreadId) {
            std::abort();
        }
        kestov_fuzz::Touch(pages.Payload.data(), pages.Payload.size());
        kestov_fuzz::Touch(&pages.Header, sizeof pages.Header);
        if (record.Kind == KernelRecordKind::ThreadName) {
            pages.Mapper.ReleaseName(record.Image);  // as the writer gives it back
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Pages pages(Configured());
    for (size_t at = 0, page = 0; at < size; at += PageBytes, ++page) {
        pages.Cpu = static_cast<uint32_t>(page % Cpus);
        ParseRingPage(data + at, size - at < PageBytes ? size - at : PageBytes, OnRecord, &pages);
    }
    return 0;
}
