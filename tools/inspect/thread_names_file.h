// Names for threads that the report leaves as bare ids, from a side file
// beside the report. A program that watched the threads while they ran
// (kestov-monitor) writes it; the report itself stays as the library wrote it.
//
// The file: the report's name with ".names" in place of ".txt"; plain ASCII
// text, one line per thread after a first line "Kestov thread names 1":
//
//   Kestov thread names 1
//   494d<TAB>tid 18765, thread 'pipewire' of process pipewire (pid 18760), SCHED_FIFO 88
//
// The id is hexadecimal, as the report writes thread ids; the text is at
// most 200 bytes of printable ASCII. Lines out of form are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "period_model.h"

namespace inspect {

struct ThreadNote {
    uint32_t Thread = 0;
    std::string Text;
};

constexpr size_t ThreadNoteMaxText = 200;

// A side file's path: "Kestov_x.txt" gives "Kestov_x<extension>"; a name
// without ".txt" gets the extension added.
std::string SidePath(const std::string& reportPath, const char* extension);

// "Kestov_x.txt" gives "Kestov_x.names"; a name without ".txt" gets ".names" added.
std::string ThreadNamesPath(const std::string& reportPath);

// The file's text for these notes; bytes outside printable ASCII become "?".
std::string FormatThreadNames(const std::vector<ThreadNote>& notes);

// The notes of a file's text; empty when its first line is not the title.
std::vector<ThreadNote> ParseThreadNames(std::string_view text);

// Reads the side file beside `reportPath`, when there is one, and gives each
// thread it names that the report does not name its text as the name the
// outputs show. Returns how many names it added.
size_t AddThreadNamesFile(const std::string& reportPath, Report& report);

}  // namespace inspect
