// Trace files damaged after the facility wrote them, read through the whole
// report path (OpenTraceW, ProcessTrace and the analysis): every case ends
// in a report, never a signal, and the report keeps the markers of every
// buffer that is sound.
//
// The fixture's private trace is a real capture's: 64 KB buffers, the header
// buffer, then data buffers of ten markers each (the capture is flushed
// after every ten).
#include <random>

#include "analysis/report_stream.h"
#include "analysis/trace_log_manager.h"
#include "capture/capture_sessions.h"
#include "platform/posix/etw/logfile/trace_file_format.h"
#include "robustness_fixture.h"
#include "support/windows_path.h"

namespace {

using namespace robust;
using Bytes = std::vector<unsigned char>;

constexpr size_t Buffer = 64 * 1024;
constexpr int DataBuffers = 6;
constexpr int MarkersPerBuffer = 10;

// Where the fields of a buffer's header lie, and where its records start.
using ksv_etw::TraceBufferHeader;
constexpr size_t MagicAt = offsetof(TraceBufferHeader, Magic);
constexpr size_t HeaderSizeAt = offsetof(TraceBufferHeader, HeaderSize);
constexpr size_t BufferSizeAt = offsetof(TraceBufferHeader, BufferSize);
constexpr size_t ValidBytesAt = offsetof(TraceBufferHeader, ValidBytes);
constexpr size_t SequenceAt = offsetof(TraceBufferHeader, Sequence);
constexpr size_t FileIdAt = offsetof(TraceBufferHeader, FileId);
constexpr size_t ChecksumAt = offsetof(TraceBufferHeader, Checksum);
constexpr size_t Records = ksv_etw::BufferHeaderSize;
constexpr size_t Marker = DiagnosticEventRecordSize;

Bytes ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& file, const Bytes& bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

template <typename T>
void Put(Bytes& bytes, size_t at, T value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// The format's own buffer checksum, so that forged fields get past it to the
// checks behind it.
void Reseal(Bytes& bytes, size_t buffer)
{
    unsigned char* at = bytes.data() + buffer * Buffer;
    uint32_t valid;
    std::memcpy(&valid, at + ValidBytesAt, sizeof valid);
    valid = std::min<uint32_t>(valid, Buffer);
    const uint64_t hash = ksv_etw::BufferChecksum(at, valid);
    std::memcpy(at + ChecksumAt, &hash, sizeof hash);
}

class CorruptTraceReport : public HostInProcess {
protected:
    void SetUp() override
    {
        HostInProcess::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        StartEngineDiagnostics();
        ASSERT_EQ(DiagnosticsState.load(), Capturing);
        for (int buffer = 0; buffer < DataBuffers; ++buffer) {
            for (int i = 0; i < MarkersPerBuffer; ++i) {
                LogDiagnosticEvent(1);
            }
            ASSERT_EQ(ControlTraceW(Sessions.PrivateHandle, nullptr, Sessions.PrivatePropertiesHeader,
                                    EVENT_TRACE_CONTROL_FLUSH),
                      static_cast<ULONG>(ERROR_SUCCESS));
        }
        StopEngineDiagnostics();
        for (const fs::path& file : FilesIn(Tmp)) {
            const std::string name = file.filename().string();
            (name.rfind("KestovK", 0) == 0 ? Kernel : Private) = ReadFile(file);
        }
        DiagnoseEngineAndReport();
        TakeReports();
        ASSERT_EQ(Private.size(), (1 + DataBuffers) * Buffer);
        ASSERT_FALSE(Kernel.empty());
    }

    // The report of the kernel trace and `damaged` in the private trace's place.
    ReportSummary Report(const Bytes& damaged)
    {
        const fs::path kernelFile = Tmp / "kernel.etl";
        const fs::path privateFile = Tmp / "private.etl";
        WriteFile(kernelFile, Kernel);
        WriteFile(privateFile, damaged);
        FILE* file = std::tmpfile();
        EXPECT_NE(file, nullptr);
        std::string text;
        {
            ReportStream report(file);
            CTraceLogManager manager;
            manager.OpenLogFile(ksv_support::WindowsPath(kernelFile.string()).c_str());
            manager.OpenLogFile(ksv_support::WindowsPath(privateFile.string()).c_str());
            manager.ProcessLogFiles(&report, ProcessorMHzAtLoad);
            manager.CloseLogFiles();
            report.Flush();
            std::rewind(file);
            char chunk[4096];
            size_t count;
            while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
                text.append(chunk, count);
            }
        }
        return Summarise(text);
    }

    Bytes Kernel;
    Bytes Private;
};

// Forged fields of one buffer, checksum refitted: the buffer is skipped (or,
// for the header buffer, the file refused) and the others are kept.
TEST_F(CorruptTraceReport, FieldsOutOfBoundsLoseOnlyTheirBuffer)
{
    const size_t first = Buffer + Records;  // the first record of data buffer 1
    const struct {
        const char* What;
        size_t Buffer;
        size_t At;
        uint64_t Value;
        size_t Width;
        long Markers;
    } cases[] = {
        {"header buffer: buffer size 0", 0, BufferSizeAt, 0, 4, 0},
        {"header buffer: huge buffer size", 0, BufferSizeAt, 0xFFFFFFFFu, 4, 0},
        {"header buffer: buffer size one short", 0, BufferSizeAt, Buffer - 1, 4, 0},
        {"header buffer: bad magic", 0, MagicAt, 0x12345678u, 4, 0},
        {"header buffer: valid bytes past the buffer", 0, ValidBytesAt, Buffer + 8, 4, 0},
        {"data buffer 2: bad magic", 2, MagicAt, 0, 4, 50},
        {"data buffer 2: valid bytes 0", 2, ValidBytesAt, 0, 4, 50},
        {"data buffer 2: valid bytes past the buffer", 2, ValidBytesAt, Buffer + 1, 4, 50},
        {"data buffer 2: valid bytes wrapping", 2, ValidBytesAt, 0xFFFFFFF8u, 4, 50},
        {"data buffer 2: header size past the buffer", 2, HeaderSizeAt, 0xFFFF, 2, 50},
        {"data buffer 2: another file's id", 2, FileIdAt, 1, 8, 50},
        {"data buffer 2: buffer size of another file", 2, BufferSizeAt, 2 * Buffer, 4, 50},
        {"data buffer 2: sequence 0", 2, SequenceAt, 0, 8, 50},
        {"data buffer 2: sequence huge", 2, SequenceAt, ~0ull, 8, 60},
        // A bad record ends its buffer after the records before it.
        {"data buffer 1: first record of size 0", 1, first - Buffer, 0, 2, 50},
        {"data buffer 1: first record of size 0xFFFF", 1, first - Buffer, 0xFFFF, 2, 50},
        {"data buffer 1: third record of size 47", 1, first - Buffer + 2 * Marker, ksv_etw::EventHeaderSize - 1, 2, 52},
    };
    for (const auto& c : cases) {
        Bytes damaged = Private;
        std::memcpy(damaged.data() + c.Buffer * Buffer + c.At, &c.Value, c.Width);
        Reseal(damaged, c.Buffer);
        const ReportSummary report = Report(damaged);
        EXPECT_TRUE(report.WellFormed) << c.What << "\n" << report.Text;
        EXPECT_EQ(report.Markers, c.Markers) << c.What;
    }
}

// Each data buffer's header and its ten 56-byte markers.
constexpr size_t ValidBytes = Records + MarkersPerBuffer * Marker;

// Cut at every offset through the header buffer's start and the first three
// data buffers' headers and records, and at a stride through the rest: the
// markers of every whole data buffer before the cut are kept.
TEST_F(CorruptTraceReport, TruncationKeepsTheWholeBuffersBeforeTheCut)
{
    std::vector<size_t> cuts;
    for (size_t at = 0; at < 1024; ++at) {
        cuts.push_back(at);
    }
    for (size_t buffer = 1; buffer <= 3; ++buffer) {
        for (size_t at = buffer * Buffer - 8; at < buffer * Buffer + ValidBytes + 8; ++at) {
            cuts.push_back(at);
        }
    }
    for (size_t at = 1024; at < Private.size(); at += 4093) {
        cuts.push_back(at);
    }
    for (size_t cut : cuts) {
        const Bytes damaged(Private.begin(), Private.begin() + static_cast<std::ptrdiff_t>(cut));
        // A data buffer is whole once its records are: the zeros after its
        // valid bytes carry nothing.
        long whole = 0;
        for (size_t buffer = 1; buffer <= DataBuffers; ++buffer) {
            whole += buffer * Buffer + ValidBytes <= cut ? 1 : 0;
        }
        const ReportSummary report = Report(damaged);
        ASSERT_TRUE(report.WellFormed) << "cut at " << cut << "\n" << report.Text;
        ASSERT_EQ(report.Markers, whole * MarkersPerBuffer) << "cut at " << cut;
    }
}

// Seeded random damage, half of it with the checksums refitted so that it
// reaches the record checks: a report every time, and no more markers than
// were written.
TEST_F(CorruptTraceReport, SeededByteFlipsEndInAReport)
{
    std::mt19937 random(20261231);
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = Private;
        const int flips = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < flips; ++i) {
            // Mostly in the headers and the records, where the fields are.
            const size_t buffer = random() % (1 + DataBuffers);
            const size_t at = buffer * Buffer + random() % (Records + 12 * Marker);
            damaged[at] = static_cast<unsigned char>(random());
        }
        if (round % 2 == 0) {
            for (size_t buffer = 0; buffer <= DataBuffers; ++buffer) {
                Reseal(damaged, buffer);
            }
        }
        const ReportSummary report = Report(damaged);
        ASSERT_TRUE(report.WellFormed) << "round " << round << "\n" << report.Text;
        EXPECT_LE(report.Markers, DataBuffers * MarkersPerBuffer + 12) << "round " << round;
    }
}

}  // namespace
