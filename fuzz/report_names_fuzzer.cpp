// Thread names of any bytes, written into the report's two kinds of lines
// that carry names as the library writes them, and read back by the
// inspector: every name must come back whole, in its report form, as the one
// entry it is (no name ends a line, closes early or forges an entry); and
// what the text output would show of it holds no control character.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "names/report_name_form.h"
#include "output_format.h"
#include "report_parser.h"
#include "terminal_text.h"

namespace {

std::string Hex4(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

void Check(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

bool TerminalClean(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F || (byte == 0xC2 && i + 1 < text.size() &&
                                            static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Names split at NUL bytes (a stored name ends at its first), at most 8
    // of them, as the eight running-thread slots hold.
    std::vector<std::string> forms;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (forms.size() < 8 && !input.empty()) {
        const size_t end = input.find('\0');
        const std::string name(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        char form[ReportNameFormBytes];
        const size_t length = FormReportName(name.c_str(), form);
        Check(length < ReportNameFormBytes && form[length] == 0);
        forms.emplace_back(form, length);
        for (const char c : forms.back()) {
            Check(c != '\n' && c != '\r' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        }
        Check(TerminalClean(inspect::TerminalSafe(inspect::Utf8(forms.back()))));
    }
    if (forms.empty()) {
        return 0;
    }

    // "<t>us: Threads running: tid=%04lx (%S), ..."
    std::string list = "0us: Threads running: ";
    for (size_t i = 0; i < forms.size(); ++i) {
        list += (i == 0 ? "tid=" : ", tid=") + Hex4(static_cast<uint32_t>(i + 1)) + " (" + forms[i] + ")";
    }
    const inspect::ParsedLine running = inspect::ParseLine(list);
    Check(running.Form == inspect::LineForm::ThreadsRunning);
    std::vector<inspect::RunningThread> threads;
    Check(inspect::ParseThreadList(running.Text, &threads));
    Check(threads.size() == forms.size());
    for (size_t i = 0; i < forms.size(); ++i) {
        Check(threads[i].Id == i + 1 && threads[i].HasName && threads[i].Name == forms[i]);
    }

    // "<t>us: CSWITCH: tid=0x%04lx (%S) ran for %.0f us, yielded to tid=0x%04lx (%S)"
    const std::string& second = forms.size() > 1 ? forms[1] : forms[0];
    const std::string cswitch = "10us: CSWITCH: tid=0x0001 (" + forms[0] + ") ran for 5 us, yielded to tid=0x0002 (" +
                                second + ")";
    const inspect::ParsedLine line = inspect::ParseLine(cswitch);
    Check(line.Form == inspect::LineForm::ContextSwitch);
    Check(line.OldThread == 1 && line.NewThread == 2 && line.OldHasName && line.NewHasName);
    Check(line.OldName == forms[0] && line.NewName == second && line.RanUs == 5);
    return 0;
}
