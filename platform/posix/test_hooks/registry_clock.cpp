// The "~MHz" value as a test sets it: through the test interface, or for a
// whole process through KESTOV_REGISTRY_MHZ (a number, or "none").
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/posix/registry_override.h"
#include "platform/posix/test_interface.h"

namespace ksv_registry {
namespace {

// Where "~MHz" comes from. One atomic word, so that a reader never sees the
// mode of one call with the value of another.
enum class ClockSource : ULONG64 { Machine = 0, Fixed = 1, Absent = 2 };
std::atomic<ULONG64> Setting {0};

ULONG64 Pack(ClockSource source, DWORD value)
{
    return (static_cast<ULONG64>(source) << 32) | value;
}

// Up to ten decimal digits, at most 2^32 - 1.
bool ParseDecimal(const char* text, DWORD& value)
{
    const size_t length = std::strlen(text);
    if (length == 0 || length > 10) {
        return false;
    }
    ULONG64 result = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        result = result * 10 + static_cast<ULONG64>(text[i] - '0');
    }
    if (result > 0xFFFFFFFFull) {
        return false;
    }
    value = static_cast<DWORD>(result);
    return true;
}

}  // namespace

// A test's setting, else KESTOV_REGISTRY_MHZ (read at every query, so that a
// process can set it at any time before it reads the value). A variable that
// is neither a number nor "none" is ignored.
Override ClockOverride(DWORD& mhz)
{
    const ULONG64 setting = Setting.load();
    switch (static_cast<ClockSource>(setting >> 32)) {
    case ClockSource::Fixed:
        mhz = static_cast<DWORD>(setting);
        return Override::Fixed;
    case ClockSource::Absent:
        return Override::Absent;
    case ClockSource::Machine:
        break;
    }
    if (const char* text = std::getenv("KESTOV_REGISTRY_MHZ")) {
        if (std::strcmp(text, "none") == 0) {
            return Override::Absent;
        }
        if (ParseDecimal(text, mhz)) {
            return Override::Fixed;
        }
    }
    return Override::None;
}

}  // namespace ksv_registry

namespace ksv_test {

void SetRegistryMHz(DWORD value)
{
    ksv_registry::Setting.store(ksv_registry::Pack(ksv_registry::ClockSource::Fixed, value));
}

void RemoveRegistryMHz()
{
    ksv_registry::Setting.store(ksv_registry::Pack(ksv_registry::ClockSource::Absent, 0));
}

void UseMachineMHz()
{
    ksv_registry::Setting.store(ksv_registry::Pack(ksv_registry::ClockSource::Machine, 0));
}

}  // namespace ksv_test
