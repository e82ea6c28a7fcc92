#include "analysis/loaded_image_list.h"

#include <algorithm>
#include <new>
#include <vector>

#include "analysis/event_payload.h"

LoadedImage* LoadedImageList = nullptr;

namespace {

// An index of the list for the lookups of every written ISR and DPC line: the
// address space cut into disjoint ranges, each naming the newest node that
// covers it, sorted. Kept up to date as nodes are added here; when the list
// changed in any other way the lookup walks the list instead.
struct ImageRange {
    ULONG First;
    ULONG Last;  // inclusive
    const LoadedImage* Node;
};
std::vector<ImageRange> ImageIndex;
const LoadedImage* IndexedHead = nullptr;  // the list head the index describes
bool IndexUsable = true;

// Lays the newest node over the ranges of older ones.
void IndexNewestNode(const LoadedImage* node)
{
    const ULONG first = node->ImageBase;
    const ULONG last = node->ImageBase + node->ImageSize;  // 32-bit, as the lookup computes it
    if (last < first) {
        return;  // a range that wraps holds no address
    }
    const auto begin = std::lower_bound(ImageIndex.begin(), ImageIndex.end(), first,
                                        [](const ImageRange& range, ULONG at) { return range.Last < at; });
    auto end = begin;
    while (end != ImageIndex.end() && end->First <= last) {
        ++end;
    }
    ImageRange pieces[3];
    size_t count = 0;
    if (begin != end && begin->First < first) {
        pieces[count++] = {begin->First, first - 1, begin->Node};
    }
    pieces[count++] = {first, last, node};
    if (begin != end && (end - 1)->Last > last) {
        pieces[count++] = {last + 1, (end - 1)->Last, (end - 1)->Node};
    }
    const auto at = ImageIndex.erase(begin, end);
    ImageIndex.insert(at, pieces, pieces + count);
}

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

void HandleImageLoadEvent(const EVENT_TRACE* event, ULONG pointerSize)
{
    const ImageEventLayout layout = LayoutFor(event->Header.Class.Version, pointerSize);
    ULONG imageBase = 0;
    ULONG imageSize = 0;
    // Little-endian: the first 4 bytes of a pointer-sized field are its low
    // 32 bits, all that the 32-bit address map keeps.
    if (!ReadPayloadValue(event, layout.BaseOffset, imageBase) ||
        !ReadPayloadValue(event, layout.SizeOffset, imageSize) || event->MofLength < layout.FileNameOffset) {
        return;  // not even the fields before the path: no node
    }

    // The path ends at its terminator or, without one, at the payload's end.
    const size_t available = (event->MofLength - layout.FileNameOffset) / sizeof(WCHAR);
    size_t length = 0;
    while (length < available && PayloadUnit(event, layout.FileNameOffset + length * sizeof(WCHAR)) != 0) {
        ++length;
    }
    size_t nameStart = length;
    while (nameStart > 0 && PayloadUnit(event, layout.FileNameOffset + (nameStart - 1) * sizeof(WCHAR)) != 0x5C) {
        --nameStart;
    }

    LoadedImage* node = new (std::nothrow) LoadedImage();
    if (node == nullptr) {
        return;
    }
    node->ImageBase = imageBase;
    node->ImageSize = imageSize;
    size_t nameLength = length - nameStart;
    if (nameLength > ImageNameCapacity - 1) {
        nameLength = ImageNameCapacity - 1;
    }
    ReadPayloadBytes(event, layout.FileNameOffset + nameStart * sizeof(WCHAR), node->FileName,
                     nameLength * sizeof(WCHAR));
    node->Next = LoadedImageList;
    LoadedImageList = node;
    if (IndexUsable && IndexedHead == node->Next) {
        try {
            IndexNewestNode(node);
            IndexedHead = node;
        } catch (const std::bad_alloc&) {
            IndexUsable = false;  // lookups walk the list from now on
        }
    }
}

const WCHAR* FindImageName(ULONG address)
{
    if (IndexUsable && IndexedHead == LoadedImageList) {
        if (ImageIndex.empty()) {
            return nullptr;
        }
        // The first range that ends at or after the address, by halving
        // without a branch on the comparison: the addresses of a trace jump
        // between images, so a branch on it would be mispredicted half the time.
        const ImageRange* range = ImageIndex.data();
        for (size_t count = ImageIndex.size(); count > 1;) {
            const size_t half = count / 2;
            range += static_cast<size_t>(range[half - 1].Last < address) * half;
            count -= half;
        }
        return range->First <= address && address <= range->Last ? range->Node->FileName : nullptr;
    }
    for (const LoadedImage* node = LoadedImageList; node != nullptr; node = node->Next) {
        // Inclusive upper bound, the end computed in 32 bits.
        const ULONG imageEnd = node->ImageBase + node->ImageSize;
        if (node->ImageBase <= address && address <= imageEnd) {
            return node->FileName;
        }
    }
    return nullptr;
}

void FreeLoadedImages()
{
    while (LoadedImageList != nullptr) {
        LoadedImage* next = LoadedImageList->Next;
        delete LoadedImageList;
        LoadedImageList = next;
    }
    std::vector<ImageRange>().swap(ImageIndex);
    IndexedHead = nullptr;
    IndexUsable = true;
}
