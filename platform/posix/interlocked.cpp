// Interlocked operations: full barriers, as on Windows. A LONG that passes
// its largest value wraps to its smallest, as two's complement does.
#include "platform/posix/posix_platform.h"

LONG WINAPI InterlockedIncrement(LONG volatile* Addend)
{
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comperand)
{
    // On a mismatch the builtin stores the value it found into Comperand.
    __atomic_compare_exchange_n(Destination, &Comperand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return Comperand;
}
