// Text for a terminal: the text output and the error stream carry names
// and lines of a report, which anyone could have written, and a terminal
// acts on control characters (an escape sequence sets the window's title,
// clears the screen, moves the cursor; C1 characters do the same in one
// character). None of them reaches it.
//
// The text is UTF-8. Line feeds pass, as the output's own line ends; every
// other C0 control (U+0000 to U+001F), DEL (U+007F) and every C1 control
// (U+0080 to U+009F) becomes "\xNN", its value as the report's byte; so
// does a byte that is not part of well-formed UTF-8. Everything else passes
// as it is.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace inspect {

std::string TerminalSafe(std::string_view text);

// A stream buffer that writes what it is given to `target`, made terminal
// safe as it goes; a UTF-8 sequence split between writes is held until it
// is complete.
class TerminalSafeBuffer : public std::streambuf {
public:
    explicit TerminalSafeBuffer(std::streambuf* target) : Target(target) {}
    ~TerminalSafeBuffer() override;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    void Put(unsigned char byte);
    void Emit(std::string_view bytes);
    void EmitEscaped(unsigned char byte);
    void FlushPending();

    std::streambuf* Target;
    unsigned char Pending[4] = {};
    size_t PendingCount = 0;
    size_t PendingNeed = 0;  // bytes the sequence begun in Pending has
    bool Failed = false;
};

// An ostream over another, terminal safe.
class TerminalSafeStream : public std::ostream {
public:
    explicit TerminalSafeStream(std::ostream& target) : std::ostream(nullptr), Buffer(target.rdbuf())
    {
        rdbuf(&Buffer);
    }

private:
    TerminalSafeBuffer Buffer;
};

}  // namespace inspect
