// Facts about the machine that a log file header records.
#pragma once

#include <cstdint>

namespace ksv_etw {

uint32_t ProcessorCount();
// Processor 0's clock in MHz, 0 when the machine does not tell.
uint32_t ProcessorMHz();
// The boot time as a FILETIME value (100 ns since 1601).
uint64_t BootTimeFileTime();

}  // namespace ksv_etw
