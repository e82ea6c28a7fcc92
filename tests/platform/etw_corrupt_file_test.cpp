// Log files that are cut short, damaged or not log files at all are read as
// far as they are sound, and never crash the reader.
#include <fstream>
#include <iterator>
#include <random>

#include "etw_test_support.h"
#include "platform/posix/etw/logfile/trace_file_format.h"

namespace {

using namespace etw_test;

using BufferHeader = ksv_etw::TraceBufferHeader;

constexpr size_t BufferBytes = 1024;

// The format's own checksum, so that a test can forge a buffer that passes
// it and reach the checks behind it.
uint64_t Checksum(const unsigned char* buffer, uint32_t validBytes)
{
    return ksv_etw::BufferChecksum(buffer, validBytes);
}

void Reseal(std::vector<unsigned char>& bytes, size_t buffer)
{
    unsigned char* at = bytes.data() + buffer * BufferBytes;
    BufferHeader header;
    std::memcpy(&header, at, sizeof header);
    header.Checksum = Checksum(at, header.ValidBytes < BufferBytes ? header.ValidBytes : BufferBytes);
    std::memcpy(at, &header, sizeof header);
}

class EtwCorruptFile : public ::testing::Test {
protected:
    // A file of 1 KB buffers: the header buffer, then 12 data buffers of 10
    // events each (a flush after every 10).
    void SetUp() override
    {
        SessionSettings settings;
        settings.BufferKB = 1;
        {
            TraceSession session(u"Kestov Etw Corrupt", Dir / "good.etl", settings);
            ASSERT_EQ(session.Status, static_cast<ULONG>(ERROR_SUCCESS));
            for (uint64_t i = 0; i < 120; ++i) {
                ASSERT_EQ(EmitNumber(session.Handle, i), static_cast<ULONG>(ERROR_SUCCESS));
                if (i % 10 == 9) {
                    session.Flush();
                }
            }
        }
        std::ifstream in(Dir / "good.etl", std::ios::binary);
        Good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_EQ(Good.size(), 13 * BufferBytes);
    }

    ReadResult ReadBytes(const std::vector<unsigned char>& bytes)
    {
        const std::string file = Dir / "bad.etl";
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return ReadTraces({file});
    }

    // First record's Size field in data buffer `buffer`.
    size_t SizeField(size_t buffer) const { return buffer * BufferBytes + sizeof(BufferHeader); }

    static std::vector<uint64_t> NumbersOf(const ReadResult& read)
    {
        std::vector<uint64_t> numbers;
        for (const ReadEvent& event : read.Numbers()) {
            numbers.push_back(event.Number());
        }
        return numbers;
    }
    static std::vector<uint64_t> Range(uint64_t from, uint64_t to)
    {
        std::vector<uint64_t> numbers;
        for (uint64_t i = from; i < to; ++i) {
            numbers.push_back(i);
        }
        return numbers;
    }
    // The 120 events but those numbered [from, to).
    static std::vector<uint64_t> AllBut(uint64_t from, uint64_t to)
    {
        std::vector<uint64_t> numbers = Range(0, from);
        for (uint64_t i = to; i < 120; ++i) {
            numbers.push_back(i);
        }
        return numbers;
    }

    TempDir Dir;
    std::vector<unsigned char> Good;
};

TEST_F(EtwCorruptFile, WhatIsNotALogFileIsRefused)
{
    std::mt19937 random(7);
    std::vector<unsigned char> noise(64 * 1024);
    for (unsigned char& byte : noise) {
        byte = static_cast<unsigned char>(random());
    }
    std::vector<unsigned char> badHeader = Good;
    badHeader[200] ^= 1;  // inside the header event: the checksum fails
    const struct {
        const char* What;
        std::vector<unsigned char> Bytes;
    } cases[] = {
        {"empty", {}},
        {"shorter than a buffer header", std::vector<unsigned char>(Good.begin(), Good.begin() + 47)},
        {"header buffer cut short", std::vector<unsigned char>(Good.begin(), Good.begin() + 100)},
        {"random bytes", noise},
        {"damaged header buffer", badHeader},
    };
    for (const auto& c : cases) {
        const ReadResult read = ReadBytes(c.Bytes);
        EXPECT_EQ(read.OpenStatus, static_cast<ULONG>(ERROR_BAD_FORMAT)) << c.What;
        EXPECT_TRUE(read.Events.empty()) << c.What;
    }
}

TEST_F(EtwCorruptFile, SoundBuffersAreReadAndTheOthersSkipped)
{
    auto truncated = [&](size_t bytes) { return std::vector<unsigned char>(Good.begin(), Good.begin() + bytes); };
    auto flipped = [&](size_t at) {
        std::vector<unsigned char> bytes = Good;
        bytes[at] ^= 0x40;
        return bytes;
    };
    auto forged = [&](size_t buffer, size_t at, uint16_t size) {
        std::vector<unsigned char> bytes = Good;
        std::memcpy(bytes.data() + at, &size, sizeof size);
        Reseal(bytes, buffer);
        return bytes;
    };
    const size_t second = SizeField(3) + 56;  // the second record of data buffer 3
    const struct {
        const char* What;
        std::vector<unsigned char> Bytes;
        std::vector<uint64_t> Expected;
        ULONG Buffers;
    } cases[] = {
        {"intact", Good, Range(0, 120), 13},
        {"cut inside buffer 5's records", truncated(5 * BufferBytes + 300), Range(0, 40), 5},
        {"cut after buffer 5's records", truncated(5 * BufferBytes + 48 + 10 * 56), Range(0, 50), 6},
        {"a record of buffer 4 damaged", flipped(4 * BufferBytes + 48 + 60), AllBut(30, 40), 12},
        {"buffer 2 claims more bytes than it has", [&] {
             std::vector<unsigned char> bytes = Good;
             const uint32_t huge = 5000;
             std::memcpy(bytes.data() + 2 * BufferBytes + 12, &huge, sizeof huge);
             Reseal(bytes, 2);
             return bytes;
         }(), AllBut(10, 20), 12},
        // With the checksum forged, the record sizes themselves are checked:
        // a bad one ends its buffer, after buffer 3's first event (20).
        {"record size below a header", forged(3, second, 47), AllBut(21, 30), 13},
        {"record running past the valid bytes", forged(3, second, 1000), AllBut(21, 30), 13},
    };
    for (const auto& c : cases) {
        const ReadResult read = ReadBytes(c.Bytes);
        ASSERT_EQ(read.OpenStatus, static_cast<ULONG>(ERROR_SUCCESS)) << c.What;
        EXPECT_EQ(read.ProcessStatus, static_cast<ULONG>(ERROR_SUCCESS)) << c.What;
        EXPECT_EQ(NumbersOf(read), c.Expected) << c.What;
        EXPECT_EQ(read.Buffers, c.Buffers) << c.What;
    }
}

TEST_F(EtwCorruptFile, RandomDamageNeverCrashesTheReader)
{
    std::mt19937 random(2024);
    for (int round = 0; round < 300; ++round) {
        std::vector<unsigned char> bytes = Good;
        const int flips = 1 + static_cast<int>(random() % 16);
        for (int i = 0; i < flips; ++i) {
            bytes[random() % bytes.size()] = static_cast<unsigned char>(random());
        }
        // Half the rounds make the damage pass the checksum, to reach the
        // record checks.
        if (round % 2 == 0) {
            for (size_t buffer = 0; buffer < bytes.size() / BufferBytes; ++buffer) {
                Reseal(bytes, buffer);
            }
        }
        if (round % 5 == 0) {
            bytes.resize(random() % bytes.size());
        }
        const ReadResult read = ReadBytes(bytes);
        EXPECT_LE(read.Events.size(), 121u + 120u) << round;
    }
}

}  // namespace
