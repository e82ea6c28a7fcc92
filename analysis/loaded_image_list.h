// The images (drivers, modules) the kernel trace lists, newest first, so that
// a routine address can be named by the file that holds it.
#pragma once

#include "platform/platform.h"

constexpr size_t ImageNameCapacity = 256;  // units, terminator included

struct LoadedImage {
    ULONG ImageBase;
    ULONG ImageSize;
    WCHAR FileName[ImageNameCapacity];
    LoadedImage* Next;  // the next older node
};

// Head of the list: the most recently added node, or null.
extern LoadedImage* LoadedImageList;

// Adds a node for one image-class event, of any type. `pointerSize` is the
// trace's pointer size (4 or 8), which fixes the layout of version 2 and later.
void HandleImageLoadEvent(const EVENT_TRACE* event, ULONG pointerSize);

// The file name of the newest image whose range holds `address`
// (ImageBase <= address <= ImageBase + ImageSize), or null.
const WCHAR* FindImageName(ULONG address);

// Releases every node.
void FreeLoadedImages();
