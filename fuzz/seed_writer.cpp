// Writes the fuzzers' seed inputs into a folder: trace files that the
// facility wrote for a real capture (the library's own Start and Stop, with
// kernel events played in and the host's markers), the same with 1 KB
// buffers so that mutations reach the records (the kernel file compact, as
// kernel sessions store it, and plain), an event sequence in the
// dispatcher fuzzer's input form, the report of that capture, ring pages
// and tracefs format files as the kernel writes them.
// Usage: seed_writer <folder>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture/diagnostic_event_provider.h"
#include "capture/trace_guids.h"
#include "control/diagnostics.h"
#include "control/diagnostics_entry.h"
#include "events/kernel_events.h"
#include "fuzz_support.h"
#include "kernel_page_formats.h"
#include "platform/posix/test_interface.h"
#include "support/event_injector.h"
#include "support/trace_session.h"

namespace fs = std::filesystem;

namespace {

using Bytes = ksv_support::Payload;

// The seeds' kernel events come from thread 100.
void Inject(const GUID& guid, UCHAR type, USHORT version, ULONG64 time, const Bytes& payload)
{
    ksv_support::InjectEvent(guid, type, version, time, payload, 0, 100);
}

// A few periods of kernel activity: an image load, context switches and
// interrupts between buffer edges.
void PlayKernel(ULONG64 base)
{
    const char16_t path[] = u"\\SystemRoot\\system32\\drivers\\audio.sys";
    ImagePayloadV2_64 fields{};
    fields.ImageBase = 0xfffff80000100000ull;
    fields.ImageSize = 0x20000;
    fields.ProcessId = 4;
    Bytes image;
    image.Fields(fields);
    for (char16_t unit : path) {  // the terminator too
        image.Put(unit, 2);
    }
    Inject(ImageLoadGuid, ImageLoadEventType, 2, base + 1, image);
    for (ULONG64 period = 0; period < 6; ++period) {
        const ULONG64 at = base + 100 + period * 1000;
        // An ISR cut after the fields that it shares with a DPC, all that
        // the analysis reads.
        Inject(PerfInfoGuid, IsrEventType, 2, at + 30, Bytes().Fields(DpcPayload{at + 10, 0xfffff80000100400ull}));
        const Bytes dpc = Bytes().Fields(DpcPayload{at + 40, 0xfffff80000100800ull});
        Inject(PerfInfoGuid, DpcEventType, 2, at + 90, dpc);
        Inject(PerfInfoGuid, TimerDpcEventType, 2, at + 120, dpc);
        ContextSwitchPayload cswitch{};
        cswitch.NewThreadId = static_cast<uint32_t>(200 + period);
        cswitch.OldThreadId = 100;
        Inject(ThreadGuid, ContextSwitchEventType, 2, at + 200, Bytes().Fields(cswitch));
    }
}

void Copy(const fs::path& from, const fs::path& to)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// A whole capture through the library, stopped but not yet diagnosed; the
// trace files are taken from TMP.
void RealCapture(const fs::path& out, const fs::path& tmp)
{
    const fs::path reports = fs::read_symlink("/proc/self/exe").parent_path() / "MarlowenKestov";
    fs::create_directories(reports);
    ksv_test::SetTestClock(1000000, 10000000);
    StartDiagnostics();
    PlayKernel(1000000);
    for (int edge = 0; edge < 8; ++edge) {
        ksv_test::SetTestClock(1000000 + 100 + static_cast<ULONG64>(edge) * 1000, 10000000);
        LogDiagnostic(edge == 3 ? 3 : (edge == 6 ? 5 : 1));
    }
    StopDiagnostics();
    for (const fs::directory_entry& entry : fs::directory_iterator(tmp)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("KestovK", 0) == 0) {
            Copy(entry.path(), out / "capture_kernel.etl");
        } else if (name.rfind("KestovU", 0) == 0) {
            Copy(entry.path(), out / "capture_private.etl");
        }
    }
    DiagnoseAndReport();
    ksv_test::UseRealClock();
    for (const fs::directory_entry& entry : fs::directory_iterator(reports)) {
        Copy(entry.path(), out / "capture_report.txt");
    }
    fs::remove_all(reports);
}

// The property block of a session with 1 KB buffers writing `file`.
struct SmallSession {
    ksv_support::SessionProperties Block;
    TRACEHANDLE Handle = 0;
    ULONG Start(const WCHAR* name, const GUID& guid, const std::string& file)
    {
        ksv_support::SessionSettings settings;
        settings.BufferKB = 1;
        settings.MaximumBuffers = 8;
        Block = ksv_support::MakeBlock(file, settings);
        Block.Properties()->Wnode.Guid = guid;
        return StartTraceW(&Handle, name, Block.Properties());
    }
    void Stop() { ControlTraceW(Handle, nullptr, Block.Properties(), EVENT_TRACE_CONTROL_STOP); }
};

void SmallFiles(const fs::path& out)
{
    ksv_test::SetTestClock(5000, 10000000);
    // The kernel file in both of its forms: compact buffers, as kernel
    // sessions store them, and plain ones.
    for (const bool compact : {true, false}) {
        ksv_test::StoreKernelBuffersCompactly(compact);
        SmallSession kernel;
        const fs::path file = out / (compact ? "small_kernel.etl" : "small_kernel_plain.etl");
        if (kernel.Start(KERNEL_LOGGER_NAMEW, KernelTraceControlGuid, file.string()) == ERROR_SUCCESS) {
            PlayKernel(5000);
            kernel.Stop();
        }
    }
    ksv_test::StoreKernelBuffersCompactly(true);
    SmallSession marks;
    if (marks.Start(KSV_W("Kestov Fuzz Seeds"), DiagnosticProviderGuid, (out / "small_private.etl").string()) ==
        ERROR_SUCCESS) {
        for (int edge = 0; edge < 40; ++edge) {
            ksv_test::SetTestClock(5100 + static_cast<ULONG64>(edge) * 250, 10000000);
            DiagnosticEventRecord record;
            std::memset(&record, 0, sizeof record);
            record.Header.Size = sizeof record;
            record.Header.Class.Type = DiagnosticEventType;
            record.Header.Guid = DiagnosticEventClassGuid;
            record.Header.Flags = WNODE_FLAG_TRACED_GUID;
            record.EventCode = static_cast<ULONG>(1 + edge % 5);
            TraceEvent(marks.Handle, &record.Header);
        }
        marks.Stop();
    }
    ksv_test::UseRealClock();
}

std::vector<uint8_t> ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& file, const std::vector<uint8_t>& bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Two files as the merged fuzzer takes them: the first one's length, both.
void WritePair(const fs::path& out, const char* name, const fs::path& first, const fs::path& second)
{
    if (!fs::exists(first) || !fs::exists(second)) {
        return;
    }
    const std::vector<uint8_t> a = ReadAll(first);
    const std::vector<uint8_t> b = ReadAll(second);
    Bytes pair;
    pair.Put(a.size() | 0x80000000u, 4);
    pair.Data.insert(pair.Data.end(), a.begin(), a.end());
    pair.Data.insert(pair.Data.end(), b.begin(), b.end());
    WriteAll(out / name, pair.Data);
}

// Events in the dispatcher fuzzer's form: class, type, version, thread,
// time step, payload length, payload.
void DispatcherSeed(const fs::path& out)
{
    Bytes seed;
    seed.Put(3, 1).Put(0x12, 1);  // ProcessorMHz 4, 3.579545 ticks per us, detail lines
    auto event = [&](int cls, int type, int version, uint64_t step, const Bytes& payload) {
        seed.Put(static_cast<uint64_t>(cls), 1).Put(static_cast<uint64_t>(type), 1);
        seed.Put(static_cast<uint64_t>(version), 1).Put(7, 1).Put(step, 2);
        seed.Put(payload.Data.size(), 2);
        seed.Data.insert(seed.Data.end(), payload.Data.begin(), payload.Data.end());
    };
    const Bytes marker = Bytes().Fields(DiagnosticEventPayload{1, 0});
    const Bytes interrupt = Bytes().Fields(DpcPayload{0, 0x400});
    ContextSwitchPayload switchFields{};
    switchFields.NewThreadId = 7;
    switchFields.OldThreadId = 8;
    const Bytes cswitch = Bytes().Fields(switchFields);
    event(4, DiagnosticEventType, 0, 10, marker);
    for (int i = 0; i < 4; ++i) {
        event(2, IsrEventType, 2, 20, interrupt);
        event(2, DpcEventType, 2, 20, interrupt);
        event(1, ContextSwitchEventType, 2, 20, cswitch);
        event(4, DiagnosticEventType, 0, 100, marker);
    }
    WriteAll(out / "dispatcher_periods", seed.Data);
}


// Ring pages in the layout of ring_page.h: data records of every length
// form, a time extend, an absolute time stamp, padding to the end, and the
// lost-events flags with and without a stored count.
void RingPageSeeds(const fs::path& out)
{
    auto page = [](uint64_t commitFlags, const Bytes& events, bool storedCount) {
        Bytes bytes;
        bytes.Put(123456789, 8).Put(events.Data.size() | commitFlags, 8);
        bytes.Data.insert(bytes.Data.end(), events.Data.begin(), events.Data.end());
        if (storedCount) {
            bytes.Put(17, 8);
        }
        bytes.Data.resize(4096, 0);
        return bytes;
    };
    Bytes events;
    events.Put(2u | (10u << 5), 4).Put(0x0001013c, 4).Put(42, 4);  // type_len 2: 8 bytes
    events.Put(0u | (3u << 5), 4).Put(16 + 4, 4).Put(7, 8).Put(8, 8);  // length in the next word
    events.Put(30u | (5u << 5), 4).Put(1, 4);                         // time extend
    events.Put(1u, 4).Put(9, 4);                                     // type_len 1
    events.Put(31u | (1u << 5), 4).Put(0, 4);                        // absolute time stamp
    events.Put(3u | (2u << 5), 4).Put(1, 4).Put(2, 4).Put(3, 4);
    events.Put(29u | (0u << 5), 4).Put(8, 4);                        // padding
    WriteAll(out / "records", page(0, events, false).Data);
    WriteAll(out / "lost_counted", page((1ull << 31) | (1ull << 30), events, true).Data);
    WriteAll(out / "lost", page(1ull << 31, events, false).Data);
}

// Format files as tracefs prints them.
void FormatSeeds(const fs::path& out)
{
    const char* const common =
        "\tfield:unsigned short common_type;\toffset:0;\tsize:2;\tsigned:0;\n"
        "\tfield:unsigned char common_flags;\toffset:2;\tsize:1;\tsigned:0;\n"
        "\tfield:unsigned char common_preempt_count;\toffset:3;\tsize:1;\tsigned:0;\n"
        "\tfield:int common_pid;\toffset:4;\tsize:4;\tsigned:1;\n\n";
    const std::string schedSwitch =
        std::string("name: sched_switch\nID: 316\nformat:\n") + common +
        "\tfield:char prev_comm[16];\toffset:8;\tsize:16;\tsigned:0;\n"
        "\tfield:pid_t prev_pid;\toffset:24;\tsize:4;\tsigned:1;\n"
        "\tfield:int prev_prio;\toffset:28;\tsize:4;\tsigned:1;\n"
        "\tfield:long prev_state;\toffset:32;\tsize:8;\tsigned:1;\n"
        "\tfield:char next_comm[16];\toffset:40;\tsize:16;\tsigned:0;\n"
        "\tfield:pid_t next_pid;\toffset:56;\tsize:4;\tsigned:1;\n"
        "\tfield:int next_prio;\toffset:60;\tsize:4;\tsigned:1;\n\n"
        "print fmt: \"prev_comm=%s prev_pid=%d\", REC->prev_comm, REC->prev_pid\n";
    const std::string irqEntry =
        std::string("name: irq_handler_entry\nID: 151\nformat:\n") + common +
        "\tfield:int irq;\toffset:8;\tsize:4;\tsigned:1;\n"
        "\tfield:__data_loc char[] name;\toffset:12;\tsize:4;\tsigned:0;\n\n"
        "print fmt: \"irq=%d name=%s\", REC->irq, __get_str(name)\n";
    const std::string headerPage = "\tfield: u64 timestamp;\toffset:0;\tsize:8;\tsigned:0;\n"
                                   "\tfield: local_t commit;\toffset:8;\tsize:8;\tsigned:1;\n"
                                   "\tfield: char overwrite;\toffset:8;\tsize:1;\tsigned:1;\n"
                                   "\tfield: char data;\toffset:16;\tsize:4080;\tsigned:0;\n";
    for (const auto& [name, text] : {std::make_pair("sched_switch", &schedSwitch), std::make_pair("irq_handler_entry", &irqEntry),
                                     std::make_pair("header_page", &headerPage)}) {
        WriteAll(out / name, std::vector<uint8_t>(text->begin(), text->end()));
    }
}

// Pages of the tracepoints the kernel page fuzzer knows, as a CPU records
// them: switches with their wake-ups, an interrupt handler (its action new),
// a softirq, an hrtimer and a vector each from entry to exit, nested; and a
// second CPU's page of the same kinds.
void KernelPageSeeds(const fs::path& out)
{
    using kestov_fuzz::MakeRecord;
    using kestov_fuzz::PageEvents;
    using kestov_fuzz::Put;
    auto event = [](const char* name) -> const kestov_fuzz::PageEvent& {
        for (const kestov_fuzz::PageEvent& known : PageEvents) {
            if (std::strcmp(known.Name, name) == 0) {
                return known;
            }
        }
        std::abort();
    };
    std::vector<kestov_fuzz::PageRecord> records;
    auto name = [](kestov_fuzz::PageRecord& record, uint32_t offset, const char* text) {
        std::memcpy(record.Data.data() + offset, text, std::strlen(text));
    };
    kestov_fuzz::PageRecord waking = MakeRecord(event("sched_waking"), 10, 100);
    name(waking, 8, "worker");
    Put<int32_t>(waking, 24, 200);
    Put<int32_t>(waking, 32, 1);
    records.push_back(waking);
    kestov_fuzz::PageRecord switched = MakeRecord(event("sched_switch"), 20, 100);
    name(switched, 8, "engine");
    Put<int32_t>(switched, 24, 100);
    Put<int32_t>(switched, 28, 120);
    Put<int64_t>(switched, 32, 2);  // uninterruptible
    name(switched, 40, "worker");
    Put<int32_t>(switched, 56, 200);
    Put<int32_t>(switched, 60, 9);
    records.push_back(switched);
    records.push_back(MakeRecord(event("mm_filemap_fault"), 5, 200));
    records.push_back(MakeRecord(event("block_bio_queue"), 5, 200));
    kestov_fuzz::PageRecord irq = MakeRecord(event("irq_handler_entry"), 30, 200);
    Put<int32_t>(irq, 8, 24);
    Put<uint32_t>(irq, 12, 16u | (4u << 16));  // the name after the fixed fields
    irq.Data.resize(20, 0);
    name(irq, 16, "eth0");
    records.push_back(irq);
    kestov_fuzz::PageRecord vector = MakeRecord(event("local_timer_entry"), 3, 200);
    Put<int32_t>(vector, 8, 236);
    records.push_back(vector);
    kestov_fuzz::PageRecord vectorExit = MakeRecord(event("local_timer_exit"), 4, 200);
    Put<int32_t>(vectorExit, 8, 236);
    records.push_back(vectorExit);
    kestov_fuzz::PageRecord irqExit = MakeRecord(event("irq_handler_exit"), 7, 200);
    Put<int32_t>(irqExit, 8, 24);
    Put<int32_t>(irqExit, 12, 1);
    records.push_back(irqExit);
    kestov_fuzz::PageRecord soft = MakeRecord(event("softirq_entry"), 2, 200);
    Put<uint32_t>(soft, 8, 3);
    records.push_back(soft);
    kestov_fuzz::PageRecord timer = MakeRecord(event("hrtimer_expire_entry"), 2, 200);
    Put<uint64_t>(timer, 8, 0xffff888012345678ull);
    Put<uint64_t>(timer, 24, 0xffffffff81123456ull);
    records.push_back(timer);
    kestov_fuzz::PageRecord timerExit = MakeRecord(event("hrtimer_expire_exit"), 6, 200);
    Put<uint64_t>(timerExit, 8, 0xffff888012345678ull);
    records.push_back(timerExit);
    kestov_fuzz::PageRecord softExit = MakeRecord(event("softirq_exit"), 9, 200);
    Put<uint32_t>(softExit, 8, 3);
    records.push_back(softExit);
    std::vector<uint8_t> pages = kestov_fuzz::MakePage(1000000, records);
    WriteAll(out / "one_cpu", pages);
    const std::vector<uint8_t> second = kestov_fuzz::MakePage(1000500, records);
    pages.insert(pages.end(), second.begin(), second.end());
    WriteAll(out / "two_cpus", pages);
}

// The text readers' seeds: the forms the running kernel and the monitor give.
void TextSeeds(const fs::path& out)
{
    const std::string symbols = "ffffffff81000000 T startup_64\nffffffff81001000 T _stext\n"
                                "ffffffff81e00000 T _etext\nffffffffc0000000 t helper\t[virtio_net]\n";
    const std::string modules = "virtio_net 61440 0 - Live 0xffffffffc0200000\n"
                                "nls_ascii 16384 1 - Live 0x0000000000000000\n";
    std::string images = symbols;
    images.push_back('\0');
    images += modules;
    WriteAll(out / "kernel_images_fuzzer" / "kernel", std::vector<uint8_t>(images.begin(), images.end()));
    std::ifstream maps("/proc/self/maps", std::ios::binary);
    const std::string ownMaps((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    WriteAll(out / "mapping_lookup_fuzzer" / "self", std::vector<uint8_t>(ownMaps.begin(), ownMaps.end()));
    const std::string names = "Kestov thread names 1\n494d\ttid 18765, thread 'pipewire' of process pipewire "
                              "(pid 18760), SCHED_FIFO 88\n1a\tshort\n";
    WriteAll(out / "thread_names_fuzzer" / "names", std::vector<uint8_t>(names.begin(), names.end()));
}

// The monitor's /proc files in the proc_threads fuzzer's form (stat, status,
// comm and the entry's name, split at NUL bytes): this process's threads and
// the first process's as the running kernel gives them, and names that a
// hostile process may choose.
void ProcSeeds(const fs::path& out)
{
    auto read = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    auto seed = [&](const std::string& name, const std::string& stat, const std::string& status,
                    const std::string& comm, const std::string& entry) {
        const std::string bytes = stat + '\0' + status + '\0' + comm + '\0' + entry;
        WriteAll(out / name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    };
    const std::pair<const char*, fs::path> real[] = {{"self", fs::path("/proc/self/task") / std::to_string(gettid())},
                                                     {"init", "/proc/1"}};
    for (const auto& [name, task] : real) {
        seed(name, read(task / "stat"), read(task / "status"), read(task / "comm"), task.filename().string());
    }
    const std::string tail = " S 1 1 1 0 -1 4194560 100 0 0 0 0 0 0 0 -2 0 1 0 5 1000 50 18446744073709551615 1 1 0 0 0 "
                             "0 0 0 0 0 0 0 17 3 88 1 0 0 0 0 0 0 0 0 0 0 0\n";
    seed("closing_name", "4242 (a) 1 (b) 2" + tail, "Name:\ta) 1 (b) 2\nTgid:\t4240\n", "a) 1 (b) 2\n", "4242");
    seed("line_end_name", "4242 (x)\n1 2 3" + tail, "Name:\tx)\\n1 2 3\nTgid:\t4240\n", "x)\n1 2 3\n", "4242");
    std::string huge = "4242 (x)";
    for (int field = 3; field <= 52; ++field) {
        huge += " 99999999999999999999";
    }
    seed("huge", huge + "\n", "Tgid:\t99999999999999999999\n", "x\n", "99999999999999999999");
    seed("cut_short", "4242 (x", "Name:\tx\nTg", "", "42a");
}

// Schedule files in the schedule_file fuzzer's form (a report's text, NUL,
// the schedule), as a hand or a hostile process could leave them beside a
// report; the real ones, written by captures, are in fuzz/seeds/.
void ScheduleSeeds(const fs::path& out)
{
    const std::string report =
        "\r\n**** Kestov Log File ***\r\n\r\n\r\n"
        "--------------------------------------------------------------------------------\r\n"
        "3us: CSWITCH: tid=0x0010 (Audio Engine) ran for 12 us, yielded to tid=0x0020\r\n"
        "\t*** VEXO Period was 5335456 ticks/5335 us/5.34 ms\r\nVEXO_BUFFER_EDGE @ time 5335456\r\n"
        "5400us: CSWITCH: tid=0x0020 ran for 5300 us, yielded to tid=0x0010 (Audio Engine)\r\n"
        "\t*** VEXO Period was 9000000 ticks/9000 us/9.00 ms\r\nVEXO_BUFFER_EDGE @ time 14335456\r\n";
    const std::string name(200, 'n');
    const std::pair<const char*, std::string> files[] = {
        {"two_periods", report + '\0' +
                            "Kestov schedule 1\nrate\t1000000000\nthread\t10\t7\tSCHED_FIFO\t88\tengine\thost\n"
                            "edge\t0.000\nswitch\t3.000\t1\t10\t20\twait\tuser\t11\t120\n"
                            "edge\t5335.456\nwake\t5390.000\t20\t10\t1\t2\n"
                            "switch\t5400.000\t1\t20\t10\tready\t-\t120\t11\nedge\t14335.456\n"},
        {"out_of_order", report + '\0' +
                             "Kestov schedule 1\r\nedge\t900.5\r\nedge\t-12.500\r\nswitch\t-99.000\t-\t0\t1\t-\t-\t-\t-\r\n"
                             "wake\t4503599627370495.999999999\tffffffff\t0\t-\t-\r\nedge\t1.\nedge\t.5\n"},
        {"hostile_names", "Kestov schedule 1\nedge\t0\nthread\t1\t-\t-\t-\t" + name + "\t\x1b]0;t\a\n"
                          "thread\t1\t5\tSCHED_RR\t-2147483648\t-\t-\nthread\t100000000\t1\tx\t1\ta\tb\textra\t\n"
                          "switch\t1\t1\t1\t1\tready\t-\t1\t1\t\t\t\t\t\t\t\t\t\t\n"},
        {"cut_short", "Kestov schedule 1\nedge\t0.000\nswitch\t3.000\t1\t10"},
        {"other_title", "Kestov schedule 2\nedge\t0.000\n"},
    };
    for (const auto& [file, text] : files) {
        WriteAll(out / file, std::vector<uint8_t>(text.begin(), text.end()));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: seed_writer <folder>\n");
        return 2;
    }
    const fs::path out = fs::absolute(argv[1]);
    fs::create_directories(out / "trace_file_fuzzer");
    fs::create_directories(out / "merged_files_fuzzer");
    fs::create_directories(out / "dispatcher_fuzzer");
    fs::create_directories(out / "report_parser_fuzzer");
    fs::create_directories(out / "report_names_fuzzer");
    fs::create_directories(out / "ring_page_fuzzer");
    fs::create_directories(out / "tracefs_format_fuzzer");
    for (const char* name : {"kernel_images_fuzzer", "mapping_lookup_fuzzer", "thread_names_fuzzer", "proc_threads_fuzzer",
                             "schedule_file_fuzzer"}) {
        fs::create_directories(out / name);
    }
    const fs::path files = out / "files";
    const fs::path tmp = out / "tmp";
    fs::create_directories(files);
    fs::create_directories(tmp);
    setenv("TMP", tmp.c_str(), 1);
    RealCapture(files, tmp);
    SmallFiles(files);
    for (const char* name : {"capture_kernel.etl", "capture_private.etl", "small_kernel.etl", "small_kernel_plain.etl",
                             "small_private.etl"}) {
        if (!fs::exists(files / name)) {
            // The kernel logger is one per machine and may be taken.
            std::fprintf(stderr, "seed_writer: %s was not written (kernel logger taken?)\n", name);
            continue;
        }
        // As found (mode 0) and with the checksums refitted after mutation (1).
        for (const uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
            std::vector<uint8_t> seed{mode};
            const std::vector<uint8_t> file = ReadAll(files / name);
            seed.insert(seed.end(), file.begin(), file.end());
            WriteAll(out / "trace_file_fuzzer" / (std::string(name) + "." + std::to_string(mode)), seed);
        }
    }
    WritePair(out / "merged_files_fuzzer", "capture", files / "capture_kernel.etl", files / "capture_private.etl");
    WritePair(out / "merged_files_fuzzer", "small", files / "small_kernel.etl", files / "small_private.etl");
    DispatcherSeed(out / "dispatcher_fuzzer");
    if (fs::exists(files / "capture_report.txt")) {
        Copy(files / "capture_report.txt", out / "report_parser_fuzzer" / "capture_report.txt");
    }
    // Names as hosts give them, and as a hostile one would (NUL between names).
    const std::string names[] = {
        std::string("Mixer\0Loader (L)\0audio thread \xc3\xbc", 32),
        std::string("x\nVEXO_BUFFER_EDGE @ time 5\r\n\0a), tid=0bad (b\0c) ran for 9 us\0\x1b]0;t\a", 68),
    };
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        WriteAll(out / "report_names_fuzzer" / ("names" + std::to_string(i)),
                 std::vector<uint8_t>(names[i].begin(), names[i].end()));
    }
    RingPageSeeds(out / "ring_page_fuzzer");
    fs::create_directories(out / "kernel_page_fuzzer");
    KernelPageSeeds(out / "kernel_page_fuzzer");
    FormatSeeds(out / "tracefs_format_fuzzer");
    TextSeeds(out);
    ProcSeeds(out / "proc_threads_fuzzer");
    ScheduleSeeds(out / "schedule_file_fuzzer");
    fs::remove_all(tmp);
    return 0;
}
