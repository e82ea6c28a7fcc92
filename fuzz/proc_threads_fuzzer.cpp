// The monitor's parsers of /proc's files on arbitrary bytes: any process
// names its threads as it likes (parentheses, spaces, line ends), and a
// thread that ends while its files are read leaves them cut short. The
// input is up to four parts split at NUL bytes: a stat file, a status file,
// a comm file and a directory entry's name. A name is its comm's first line,
// a process or thread id is above 0, and a thread's words are printable.
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "proc_thread_files.h"

namespace {

void Check(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

std::string_view NextPart(std::string_view& input)
{
    const size_t end = input.find('\0');
    const std::string_view part = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view stat = NextPart(input);
    const std::string_view status = NextPart(input);
    const std::string_view comm = NextPart(input);
    const std::string_view entry = NextPart(input);

    monitor::ThreadFacts facts;
    monitor::ParseStatScheduling(stat, facts);
    facts.Pid = monitor::ParseStatusProcess(status);
    Check(facts.Pid >= 0);
    if (monitor::ParseComm(comm, facts.Name)) {
        Check(comm.substr(0, facts.Name.size()) == facts.Name && facts.Name.find('\n') == std::string::npos);
    } else {
        Check(comm.empty());
    }
    facts.ProcessName = std::string(comm);
    int id = 0;
    if (monitor::ParseProcId(entry, id)) {
        Check(id > 0 && entry.find_first_not_of("0123456789") == std::string_view::npos);
        facts.Tid = id;
    }
    for (const std::string& words : {monitor::DescribeThread(facts), monitor::DescribeEndedThread(facts.Tid)}) {
        for (const char c : words) {
            Check(c >= 0x20 && c <= 0x7E);
        }
        kestov_fuzz::Touch(words.data(), words.size());
    }
    return 0;
}
