/*
 * Finds a cause's texts by using its value as index into CauseTable.
 */
#include "causes.h"

namespace inspect {

const char* CauseName(Cause cause)
{
    return CauseTable[static_cast<size_t>(cause)].Words;
}

const char* CauseField(Cause cause)
{
    return CauseTable[static_cast<size_t>(cause)].Field;
}

}  // namespace inspect
