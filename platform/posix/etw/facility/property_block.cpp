/*
 * Turns a caller's start request into a SessionConfig and, once the session runs, writes the
 * settings in force back into the same block. ParseStartProperties copies the fixed part to a
 * local, then checks the instance name, flags, file mode, buffer counts, log file name, room for
 * the session name and kernel flag extension in that order. It fills the config as it goes, so
 * after an error the config may be partly set. WriteStartSettings makes no checks of its own and
 * relies on a successful parse of the same block.
 */
#include "platform/posix/etw/facility/property_block.h"

#include <cstring>

#include "platform/posix/path_mapping.h"

namespace ksv_etw {

namespace {

constexpr uint32_t FixedPartSize = sizeof(EVENT_TRACE_PROPERTIES);
constexpr uint32_t DefaultBufferKB = 64;
constexpr uint32_t MaxBufferKB = 1024;
constexpr uint32_t MinBuffers = 2;

// A NUL-terminated UTF-16 string at `offset`, read unit by unit so that an
// odd offset or a missing terminator never reads past the block.
bool ReadBlockString(const uint8_t* block, uint32_t blockSize, uint32_t offset, std::u16string& out)
{
    out.clear();
    // An offset inside the fixed part would read structure fields as text, so it is refused like
    // one past the end.
    if (offset < FixedPartSize || offset >= blockSize) {
        return false;
    }
    // Both bytes of a unit must lie in the block: with 125 bytes and offset 120, units at 120 and
    // 122 are read and the odd last byte is not.
    for (uint32_t at = offset; at + 2 <= blockSize; at += 2) {
        char16_t unit;
        std::memcpy(&unit, block + at, 2);
        if (unit == 0) {
            return true;
        }
        out.push_back(unit);
    }
    return false;
}

// Folds ASCII letters only; other characters must match exactly for two session names to be the
// same.
char16_t FoldCase(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

}  // namespace

long BoundedLength(const WCHAR* text, uint32_t limit)
{
    // The limit itself is included so that the terminator may sit at index `limit`: with 1024, a
    // name of 1024 units is accepted and one of 1025 gives -1.
    for (uint32_t i = 0; i <= limit; ++i) {
        if (text[i] == 0) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

bool SameSessionName(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) {
            return false;
        }
    }
    return true;
}

ULONG ParseStartProperties(const EVENT_TRACE_PROPERTIES* properties, const WCHAR* instanceName,
                           SessionConfig& config)
{
    if (properties == nullptr || instanceName == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    uint32_t blockSize;
    std::memcpy(&blockSize, &properties->Wnode.BufferSize, sizeof blockSize);
    // Must come before the copy below, which takes the whole fixed part.
    if (blockSize < FixedPartSize) {
        return ERROR_BAD_LENGTH;
    }
    EVENT_TRACE_PROPERTIES fixed;
    std::memcpy(&fixed, properties, FixedPartSize);
    const auto* block = reinterpret_cast<const uint8_t*>(properties);

    const long nameLength = BoundedLength(instanceName, MaxSessionNameLength);
    // Covers both the empty name (0) and the one that is too long (-1).
    if (nameLength <= 0) {
        return ERROR_INVALID_PARAMETER;
    }
    config.Name.assign(instanceName, static_cast<size_t>(nameLength));
    config.IsKernelLogger = SameSessionName(config.Name, KERNEL_LOGGER_NAMEW);

    if ((fixed.Wnode.Flags & WNODE_FLAG_TRACED_GUID) == 0 || fixed.Wnode.ClientContext > 3) {
        return ERROR_INVALID_PARAMETER;
    }
    config.Guid = fixed.Wnode.Guid;
    config.ClientContext = fixed.Wnode.ClientContext;

    // Compared as whole values, so a mode combined with further flag bits is refused too.
    if (fixed.LogFileMode != EVENT_TRACE_FILE_MODE_SEQUENTIAL &&
        fixed.LogFileMode != EVENT_TRACE_FILE_MODE_CIRCULAR) {
        return ERROR_INVALID_PARAMETER;
    }
    if (fixed.LogFileMode == EVENT_TRACE_FILE_MODE_CIRCULAR && fixed.MaximumFileSize == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    config.LogFileMode = fixed.LogFileMode;
    config.MaximumFileSizeMB = fixed.MaximumFileSize;

    // Out-of-range settings are brought into range, as Windows does, and
    // handed back by WriteStartSettings.
    uint32_t bufferKB = fixed.BufferSize == 0 ? DefaultBufferKB : fixed.BufferSize;
    // Capped before the multiplication, so BufferBytes is at most 1048576 and cannot overflow; a
    // request of 0 gives 64 KB, or 65536 bytes.
    if (bufferKB > MaxBufferKB) {
        bufferKB = MaxBufferKB;
    }
    config.BufferBytes = bufferKB * 1024;
    uint32_t minimum = fixed.MinimumBuffers < MinBuffers ? MinBuffers : fixed.MinimumBuffers;
    if (minimum > MaxBuffersPerSession) {
        minimum = MaxBuffersPerSession;
    }
    // The minimum is already capped, so adding 16 cannot wrap. Minimum 0 and maximum 0 give 2 and
    // 18; minimum 20 with maximum 5 gives 20 and 20; minimum 250 with maximum 0 gives 266, cut to
    // 256 below.
    uint32_t maximum = fixed.MaximumBuffers == 0 ? minimum + 16 : fixed.MaximumBuffers;
    if (maximum < minimum) {
        maximum = minimum;
    }
    if (maximum > MaxBuffersPerSession) {
        maximum = MaxBuffersPerSession;
    }
    config.MinimumBuffers = minimum;
    config.MaximumBuffers = maximum;

    if (fixed.LogFileNameOffset == 0) {
        return ERROR_INVALID_PARAMETER;  // real-time sessions are not emulated
    }
    if (!ReadBlockString(block, blockSize, fixed.LogFileNameOffset, config.LogFileName) ||
        config.LogFileName.empty()) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!ksv_posix::ToPosixPath(config.LogFileName.c_str(), config.LogFilePath)) {
        return ERROR_BAD_PATHNAME;
    }

    if (fixed.LoggerNameOffset != 0) {
        if (fixed.LoggerNameOffset < FixedPartSize || fixed.LoggerNameOffset >= blockSize) {
            return ERROR_INVALID_PARAMETER;
        }
        // Room is needed for the name and its terminator, as WriteStartSettings copies both there:
        // a name of 5 units takes 12 bytes.
        const uint64_t room = blockSize - fixed.LoggerNameOffset;
        if ((static_cast<uint64_t>(nameLength) + 1) * 2 > room) {
            return ERROR_BAD_LENGTH;
        }
    }

    config.EnableFlags = fixed.EnableFlags;
    config.GroupMaskCount = 0;
    std::memset(config.GroupMasks, 0, sizeof config.GroupMasks);
    if (config.IsKernelLogger && (fixed.EnableFlags & EVENT_TRACE_FLAG_EXTENSION) != 0) {
        // The low 16 bits are the byte offset of the masks and the next 8 bits their count in
        // 32-bit words. Low bits 0x080078 give offset 120 and 8 words, so the block must hold at
        // least 152 bytes.
        const uint32_t offset = fixed.EnableFlags & 0xFFFF;
        const uint32_t words = (fixed.EnableFlags >> 16) & 0xFF;
        if (offset < FixedPartSize || words == 0 || words > MaxGroupMasks ||
            static_cast<uint64_t>(offset) + words * 4ull > blockSize) {
            return ERROR_INVALID_PARAMETER;
        }
        std::memcpy(config.GroupMasks, block + offset, words * 4);
        config.GroupMaskCount = words;
    }
    return ERROR_SUCCESS;
}

void WriteStartSettings(EVENT_TRACE_PROPERTIES* properties, const SessionConfig& config)
{
    properties->BufferSize = config.BufferBytes / 1024;
    properties->MinimumBuffers = config.MinimumBuffers;
    properties->MaximumBuffers = config.MaximumBuffers;
    if (properties->LoggerNameOffset != 0) {
        auto* area = reinterpret_cast<uint8_t*>(properties) + properties->LoggerNameOffset;
        std::memmove(area, config.Name.data(), config.Name.size() * 2);
        std::memset(area + config.Name.size() * 2, 0, 2);
    }
}

}  // namespace ksv_etw
