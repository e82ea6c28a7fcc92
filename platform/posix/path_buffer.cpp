/*
 * Grows a path in the inline array, moving it whole to the string once it no longer fits.
 */
#include "platform/posix/path_buffer.h"

namespace ksv_posix {

void PathBuffer::push_back(char c)
{
    if (!OnHeap) {
        // One byte stays for the NUL: an array of 4096 holds 4095 characters.
        if (Length + 1 < sizeof Fixed) {
            Fixed[Length++] = c;
            Fixed[Length] = 0;
            return;
        }
        Heap.assign(Fixed, Length);  // throws with the buffer unchanged
        OnHeap = true;
    }
    Heap.push_back(c);
    ++Length;
}

void PathBuffer::append(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        push_back(text[i]);
    }
}

void PathBuffer::clear()
{
    Length = 0;
    Fixed[0] = 0;
    OnHeap = false;
    Heap.clear();
}

}  // namespace ksv_posix
