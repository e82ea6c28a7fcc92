// The inspector's reader of the thread-names side file on arbitrary text:
// a file cut short, edited by hand, or planted. Every note it keeps is
// printable ASCII within the bound, and writing the notes out and reading
// them back gives the same notes.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "thread_names_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<inspect::ThreadNote> notes = inspect::ParseThreadNames(text);
    for (const inspect::ThreadNote& note : notes) {
        if (note.Text.size() > inspect::ThreadNoteMaxText) {
            std::abort();
        }
        for (const char c : note.Text) {
            if (c < 0x20 || c > 0x7E) {
                std::abort();
            }
        }
    }
    const std::vector<inspect::ThreadNote> again = inspect::ParseThreadNames(inspect::FormatThreadNames(notes));
    if (again.size() != notes.size()) {
        std::abort();
    }
    for (size_t i = 0; i < notes.size(); ++i) {
        if (again[i].Thread != notes[i].Thread || again[i].Text != notes[i].Text) {
            std::abort();
        }
    }
    return 0;
}
