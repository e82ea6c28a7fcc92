// Image events, of any type: each adds the image's range and file name to
// the loaded image list, which names the routines of ISR and DPC lines.
#include "analysis/event_payload.h"
#include "analysis/trace_log_manager.h"

namespace {

struct ImageEventLayout {
    size_t BaseOffset;      // ImageBase
    size_t SizeOffset;      // ImageSize
    size_t FileNameOffset;  // the zero-terminated UTF-16 path, after the fixed fields
};

template <typename Layout>
constexpr ImageEventLayout LayoutOf()
{
    return {offsetof(Layout, ImageBase), offsetof(Layout, ImageSize), sizeof(Layout)};
}

ImageEventLayout LayoutFor(USHORT version, ULONG pointerSize)
{
    if (version == 0) {
        return LayoutOf<ImagePayloadV0>();
    }
    if (version == 1) {
        return LayoutOf<ImagePayloadV1>();
    }
    // Version 2 and later: pointer-sized fields. A trace that records no
    // usable pointer size is taken as the 64-bit layout, the platform's own.
    return pointerSize == 4 ? LayoutOf<ImagePayloadV2_32>() : LayoutOf<ImagePayloadV2_64>();
}

WCHAR PayloadUnit(const EVENT_TRACE* event, size_t offset)
{
    WCHAR unit = 0;
    ReadPayloadValue(event, offset, unit);
    return unit;
}

}  // namespace

void CTraceLogManager::HandleImageLoadEvent(const EVENT_TRACE* event)
{
    const ImageEventLayout layout = LayoutFor(event->Header.Class.Version, Settings.TracePointerSize);
    ULONG imageBase = 0;
    ULONG imageSize = 0;
    // Little-endian: the first 4 bytes of a pointer-sized field are its low
    // 32 bits, all that the 32-bit address map keeps.
    if (!ReadPayloadValue(event, layout.BaseOffset, imageBase) ||
        !ReadPayloadValue(event, layout.SizeOffset, imageSize) || event->MofLength < layout.FileNameOffset) {
        return;  // not even the fields before the path: no node
    }

    // The path ends at its terminator or, without one, at the payload's end;
    // the name is what follows its last backslash.
    const size_t available = (event->MofLength - layout.FileNameOffset) / sizeof(WCHAR);
    size_t length = 0;
    while (length < available && PayloadUnit(event, layout.FileNameOffset + length * sizeof(WCHAR)) != 0) {
        ++length;
    }
    size_t nameStart = length;
    while (nameStart > 0 && PayloadUnit(event, layout.FileNameOffset + (nameStart - 1) * sizeof(WCHAR)) != 0x5C) {
        --nameStart;
    }

    WCHAR name[ImageNameCapacity] = {};
    size_t nameLength = length - nameStart;
    if (nameLength > ImageNameCapacity - 1) {
        nameLength = ImageNameCapacity - 1;
    }
    ReadPayloadBytes(event, layout.FileNameOffset + nameStart * sizeof(WCHAR), name, nameLength * sizeof(WCHAR));
    Images.Add(imageBase, imageSize, name, nameLength);
}
