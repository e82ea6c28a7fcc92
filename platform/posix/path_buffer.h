// A NUL-terminated POSIX path that lives where it is declared while it fits
// PATH_MAX bytes, so that a file can still be found or deleted when the heap
// is exhausted. Only a longer path, which the kernel refuses anyway, moves
// to the heap (and may throw std::bad_alloc).
#pragma once

#include <climits>
#include <cstddef>
#include <string>

namespace ksv_posix {

class PathBuffer {
public:
    PathBuffer() { Fixed[0] = 0; }
    PathBuffer(const PathBuffer&) = delete;
    PathBuffer& operator=(const PathBuffer&) = delete;

    void push_back(char c);
    void append(const char* text, size_t length);
    void clear();

    const char* c_str() const { return OnHeap ? Heap.c_str() : Fixed; }
    size_t size() const { return Length; }
    bool empty() const { return Length == 0; }

private:
    char Fixed[PATH_MAX];
    size_t Length = 0;
    bool OnHeap = false;
    std::string Heap;
};

}  // namespace ksv_posix
