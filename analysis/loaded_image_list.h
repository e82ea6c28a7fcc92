// The images (drivers, modules) the kernel trace lists, newest first, so that
// a routine address can be named by the file that holds it.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/platform.h"

constexpr size_t ImageNameCapacity = 256;  // units, terminator included

struct LoadedImage {
    ULONG ImageBase;
    ULONG ImageSize;
    WCHAR FileName[ImageNameCapacity];
    LoadedImage* Next;  // the next older node
};

class LoadedImageList {
public:
    LoadedImageList() = default;
    ~LoadedImageList() { FreeLoadedImages(); }
    LoadedImageList(const LoadedImageList&) = delete;
    LoadedImageList& operator=(const LoadedImageList&) = delete;

    // Adds the newest node: `nameLength` units of `name` (at most
    // ImageNameCapacity - 1), zero-terminated. Out of memory, nothing.
    void Add(ULONG imageBase, ULONG imageSize, const WCHAR* name, size_t nameLength);

    // The file name of the newest image whose range holds `address`
    // (ImageBase <= address <= ImageBase + ImageSize), or null.
    const WCHAR* FindImageName(ULONG address) const;

    // Releases every node.
    void FreeLoadedImages();

    // The most recently added node, or null.
    const LoadedImage* Newest() const { return Head; }

private:
    // An index of the list for the lookups of every written ISR and DPC
    // line: the address space cut into disjoint ranges, each naming the
    // newest node that covers it, sorted. Kept up to date as nodes are added;
    // once it could not be (out of memory), lookups walk the list instead.
    struct ImageRange {
        ULONG First;
        ULONG Last;  // inclusive
        const LoadedImage* Node;
    };
    void IndexNewestNode(const LoadedImage* node);

    LoadedImage* Head = nullptr;
    std::vector<ImageRange> Index;
    const LoadedImage* IndexedHead = nullptr;  // the list head the index describes
    bool IndexUsable = true;
};
