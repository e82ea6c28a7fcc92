#include "analysis/loaded_image_list.h"

#include <algorithm>
#include <new>

// Lays the newest node over the ranges of older ones.
void LoadedImageList::IndexNewestNode(const LoadedImage* node)
{
    const ULONG first = node->ImageBase;
    const ULONG last = node->ImageBase + node->ImageSize;  // 32-bit, as the lookup computes it
    if (last < first) {
        return;  // a range that wraps holds no address
    }
    const auto begin = std::lower_bound(Index.begin(), Index.end(), first,
                                        [](const ImageRange& range, ULONG at) { return range.Last < at; });
    auto end = begin;
    while (end != Index.end() && end->First <= last) {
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
    const auto at = Index.erase(begin, end);
    Index.insert(at, pieces, pieces + count);
}

void LoadedImageList::Add(ULONG imageBase, ULONG imageSize, const WCHAR* name, size_t nameLength)
{
    LoadedImage* node = new (std::nothrow) LoadedImage();
    if (node == nullptr) {
        return;
    }
    node->ImageBase = imageBase;
    node->ImageSize = imageSize;
    std::copy(name, name + std::min(nameLength, ImageNameCapacity - 1), node->FileName);
    node->Next = Head;
    Head = node;
    if (IndexUsable && IndexedHead == node->Next) {
        try {
            IndexNewestNode(node);
            IndexedHead = node;
        } catch (const std::bad_alloc&) {
            IndexUsable = false;  // lookups walk the list from now on
        }
    }
}

const WCHAR* LoadedImageList::FindImageName(ULONG address) const
{
    if (IndexUsable && IndexedHead == Head) {
        if (Index.empty()) {
            return nullptr;
        }
        // The first range that ends at or after the address, by halving
        // without a branch on the comparison: the addresses of a trace jump
        // between images, so a branch on it would be mispredicted half the time.
        const ImageRange* range = Index.data();
        for (size_t count = Index.size(); count > 1;) {
            const size_t half = count / 2;
            range += static_cast<size_t>(range[half - 1].Last < address) * half;
            count -= half;
        }
        return range->First <= address && address <= range->Last ? range->Node->FileName : nullptr;
    }
    for (const LoadedImage* node = Head; node != nullptr; node = node->Next) {
        // Inclusive upper bound, the end computed in 32 bits.
        const ULONG imageEnd = node->ImageBase + node->ImageSize;
        if (node->ImageBase <= address && address <= imageEnd) {
            return node->FileName;
        }
    }
    return nullptr;
}

void LoadedImageList::FreeLoadedImages()
{
    while (Head != nullptr) {
        LoadedImage* next = Head->Next;
        delete Head;
        Head = next;
    }
    std::vector<ImageRange>().swap(Index);
    IndexedHead = nullptr;
    IndexUsable = true;
}
