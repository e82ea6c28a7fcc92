// The log-file header event with which each trace file begins: its lost
// events go into the footer's tally.
#include <cstring>

#include "analysis/trace_log_manager.h"

void CTraceLogManager::HandleLogFileHeader(const EVENT_TRACE* event)
{
    constexpr ULONG lostOffset = offsetof(TRACE_LOGFILE_HEADER, EventsLost);
    if (event->MofData != nullptr && event->MofLength >= lostOffset + sizeof(ULONG)) {
        ULONG lost = 0;
        std::memcpy(&lost, static_cast<const BYTE*>(event->MofData) + lostOffset, sizeof(lost));
        Counts.LostEventCount += lost;
    }
}
