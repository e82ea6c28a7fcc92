#include "terminal_text.h"

#include <cstdio>
#include <sstream>

namespace inspect {

namespace {

// Bytes of the sequence that `lead` begins: 0 when it begins none.
size_t SequenceLength(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// Whether `byte` may follow `lead` as the second byte: no overlong form,
// no surrogate, nothing above U+10FFFF.
bool SecondFits(unsigned char lead, unsigned char byte)
{
    switch (lead) {
    case 0xE0:
        return byte >= 0xA0 && byte <= 0xBF;
    case 0xED:
        return byte >= 0x80 && byte <= 0x9F;
    case 0xF0:
        return byte >= 0x90 && byte <= 0xBF;
    case 0xF4:
        return byte >= 0x80 && byte <= 0x8F;
    default:
        return byte >= 0x80 && byte <= 0xBF;
    }
}

}  // namespace

std::string TerminalSafe(std::string_view text)
{
    std::stringbuf target;
    {
        TerminalSafeBuffer safe(&target);
        safe.sputn(text.data(), static_cast<std::streamsize>(text.size()));
    }
    return target.str();
}

TerminalSafeBuffer::~TerminalSafeBuffer()
{
    FlushPending();
    Target->pubsync();
}

void TerminalSafeBuffer::Emit(std::string_view bytes)
{
    if (Target->sputn(bytes.data(), static_cast<std::streamsize>(bytes.size())) !=
        static_cast<std::streamsize>(bytes.size())) {
        Failed = true;
    }
}

void TerminalSafeBuffer::EmitEscaped(unsigned char byte)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    Emit(escaped);
}

// A sequence cut short: each of its bytes is shown by value.
void TerminalSafeBuffer::FlushPending()
{
    for (size_t i = 0; i < PendingCount; ++i) {
        EmitEscaped(Pending[i]);
    }
    PendingCount = 0;
    PendingNeed = 0;
}

void TerminalSafeBuffer::Put(unsigned char byte)
{
    if (PendingCount > 0) {
        const bool fits = PendingCount == 1 ? SecondFits(Pending[0], byte) : byte >= 0x80 && byte <= 0xBF;
        if (!fits) {
            FlushPending();
            Put(byte);  // begins anew
            return;
        }
        Pending[PendingCount++] = byte;
        if (PendingCount < PendingNeed) {
            return;
        }
        // U+0080 to U+009F: C2 80 to C2 9F.
        if (Pending[0] == 0xC2 && Pending[1] <= 0x9F) {
            EmitEscaped(Pending[1]);
        } else {
            Emit(std::string_view(reinterpret_cast<const char*>(Pending), PendingCount));
        }
        PendingCount = 0;
        PendingNeed = 0;
        return;
    }
    if (byte == '\n' || (byte >= 0x20 && byte < 0x7F)) {
        const char c = static_cast<char>(byte);
        Emit(std::string_view(&c, 1));
        return;
    }
    const size_t length = SequenceLength(byte);
    if (length == 0) {
        EmitEscaped(byte);  // a control, DEL, or a byte no sequence begins with
        return;
    }
    Pending[0] = byte;
    PendingCount = 1;
    PendingNeed = length;
}

TerminalSafeBuffer::int_type TerminalSafeBuffer::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    Put(static_cast<unsigned char>(traits_type::to_char_type(c)));
    return Failed ? traits_type::eof() : c;
}

std::streamsize TerminalSafeBuffer::xsputn(const char* text, std::streamsize count)
{
    for (std::streamsize i = 0; i < count; ++i) {
        Put(static_cast<unsigned char>(text[i]));
    }
    return Failed ? 0 : count;
}

int TerminalSafeBuffer::sync()
{
    // A sequence begun stays pending: its next bytes may be on their way.
    return Target->pubsync() == 0 && !Failed ? 0 : -1;
}

}  // namespace inspect
