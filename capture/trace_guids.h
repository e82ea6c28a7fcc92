// The provider and control GUIDs that the capture uses, with the event
// classes that it records.
#pragma once

#include "platform/event_class_guids.h"
#include "platform/platform.h"

// {c53e130e-fa4e-4d7b-a21c-aeb56f86e50c}
constexpr GUID DiagnosticProviderGuid = {0xc53e130e, 0xfa4e, 0x4d7b, {0xa2, 0x1c, 0xae, 0xb5, 0x6f, 0x86, 0xe5, 0x0c}};
// {9e814aad-3204-11d2-9a82-006008a86939}
constexpr GUID KernelTraceControlGuid = {0x9e814aad, 0x3204, 0x11d2, {0x9a, 0x82, 0x00, 0x60, 0x08, 0xa8, 0x69, 0x39}};
