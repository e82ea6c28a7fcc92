/*
 * Turns the command line into a DemoOptions by way of one table. ParseOptions looks each argument
 * up there, takes the next argument as its value when the row asks for one, and lets the row's
 * function store it or refuse it. Ranges that the functions leave open are checked once after the
 * loop, so the defaults pass through the same test. An option that only prints ends the process
 * from inside its function.
 */
#include "tools/demo_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// What an option does with its value (none for a flag); false refuses it.
using ApplyOption = bool (*)(const char* value, DemoOptions& options);

// A row whose Apply can return false needs a Refusal text, since ParseOptions prints it with %s;
// the rows with a null one have functions that never refuse.
struct OptionRow {
    const char* Name;
    bool TakesValue;
    ApplyOption Apply;
    const char* Refusal;  // said when Apply refuses the value
};

// std::exit ends the process here, so no value is returned; the bool is there only to fit
// ApplyOption.
bool Help(const char*, DemoOptions&)
{
    PrintUsage();
    std::exit(0);
}

bool Version(const char*, DemoOptions&)
{
    std::printf("kestov-demo-host %s\n", KSV_VERSION);
    std::exit(0);
}

bool StopAfterError(const char* value, DemoOptions& options)
{
    char* rest = nullptr;
    options.StopAfterError = std::strtod(value, &rest);
    // The whole text must be a number: "2.5" passes, "2s" leaves `rest` at the s, and "abc" leaves
    // it at the start. A negative number is refused because below 0 means no early stop, which is
    // the default. 0 is allowed and stops as soon as the miss is noticed.
    return rest != value && *rest == 0 && options.StopAfterError >= 0;
}

const OptionRow OptionTable[] = {
    {"--help", false, Help, nullptr},
    {"-h", false, Help, nullptr},
    {"--version", false, Version, nullptr},
    {"--seconds", true, [](const char* v, DemoOptions& o) { o.Seconds = std::atof(v); return true; }, nullptr},
    {"--frames", true, [](const char* v, DemoOptions& o) { o.Frames = std::atoi(v); return true; }, nullptr},
    {"--rate", true, [](const char* v, DemoOptions& o) { o.Rate = std::atoi(v); return true; }, nullptr},
    {"--stop-after-error", true, StopAfterError, "--stop-after-error takes a number of seconds, 0 or more"},
    {"--no-create-folder", false, [](const char*, DemoOptions& o) { o.CreateFolder = false; return true; }, nullptr},
    {"--no-realtime", false, [](const char*, DemoOptions& o) { o.RealTime = false; return true; }, nullptr},
    {"--load", true, [](const char* v, DemoOptions& o) { return ParseLoadKinds(v, o.Load); },
     "--load takes cpu, disk and net, comma-separated"},
};

// The match is exact, so `--seconds=5` finds no row; the value has to be an argument of its own.
const OptionRow* FindOption(const char* name)
{
    for (const OptionRow& row : OptionTable) {
        if (std::strcmp(row.Name, name) == 0) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

bool ParseLoadKinds(const std::string& text, LoadKinds& kinds)
{
    // Cleared first, so a repeated option replaces the earlier choice: `--load cpu --load net`
    // leaves only net.
    kinds = LoadKinds{false, false, false};
    std::istringstream items(text);
    std::string item;
    bool any = false;
    while (std::getline(items, item, ',')) {
        if (item == "cpu") {
            kinds.Cpu = true;
        } else if (item == "disk") {
            kinds.Disk = true;
        } else if (item == "net") {
            kinds.Net = true;
        } else {
            // An empty item lands here as well, so "cpu,,net" is refused.
            return false;
        }
        any = true;
    }
    // Empty text yields no item at all and is refused through `any`. Naming a kind twice does no
    // more than naming it once.
    return any;
}

// The defaults quoted in this text (10 seconds, 256 frames, 48000 Hz) are written out by hand and
// must change together with those in DemoOptions.
void PrintUsage()
{
    std::printf(
        "Usage: demo_host [--seconds N] [--frames N] [--rate HZ] [--load cpu,disk,net]\n"
        "                 [--stop-after-error SECONDS] [--no-realtime] [--no-create-folder]\n"
        "       demo_host --help | --version\n"
        "\n"
        "Runs an audio-engine-like host with Kestov loaded for N seconds (default 10):\n"
        "an engine thread marks each buffer edge (default 256 frames at 48000 Hz) at\n"
        "real-time priority when the system allows it, a video thread marks 60 Hz\n"
        "syncs, the deck starts after one second and stops before the end, and missed\n"
        "deadlines are marked as engine errors. Then the report is written into the\n"
        "folder MarlowenKestov beside this program, which is created unless\n"
        "--no-create-folder is given.\n"
        "\n"
        "  --load cpu,disk,net  extra work while capturing: spinning threads, file\n"
        "                       writes with fsync in a temporary folder, TCP traffic\n"
        "                       on 127.0.0.1 (any of them, comma-separated)\n"
        "  --stop-after-error SECONDS\n"
        "                       after the first missed deadline capture SECONDS more,\n"
        "                       then stop and write the report: the kernel trace keeps\n"
        "                       only its newest 10 MB (seconds on a busy machine), so\n"
        "                       stopping soon after the dropout keeps its kernel events;\n"
        "                       it stops sooner once what came after the dropout fills\n"
        "                       half of that file\n"
        "  --no-realtime        leave the engine thread at normal priority\n"
        "  --no-create-folder   capture only where the report folder exists already\n"
        "  --help               print this help and exit\n"
        "  --version            print the version and exit\n"
        "\n"
        "Installed (the library not beside it), it runs from a copy of itself in\n"
        "~/.local/share/kestov-demo-host/ and writes its reports there.\n"
        "\n"
        "The kernel events (context switches, interrupts, DPCs) need the right to\n"
        "trace the kernel: an administrator on Windows; on Linux root, or a member\n"
        "of the group that kestov-setup-tracing sets up.\n");
}

bool ParseOptions(int argc, char** argv, DemoOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const char* name = argv[i];
        const OptionRow* row = FindOption(name);
        // The test for a following argument comes before the value is taken below, so `--rate` as
        // the last word is reported and argv is not read past its end.
        if (row == nullptr || (row->TakesValue && i + 1 >= argc)) {
            std::fprintf(stderr, "demo_host: unknown or incomplete option '%s' (see --help)\n", name);
            return false;
        }
        // Moving `i` here keeps the value from being read as an option: for `--seconds 5`, `i`
        // goes from 1 to 2 and the loop carries on at 3.
        const char* value = row->TakesValue ? argv[++i] : nullptr;
        if (!row->Apply(value, options)) {
            std::fprintf(stderr, "demo_host: %s\n", row->Refusal);
            return false;
        }
    }
    // atof and atoi give 0 for text that holds no number, so `--rate abc` is caught here and not
    // in its table row.
    if (options.Seconds <= 0 || options.Frames <= 0 || options.Rate <= 0) {
        std::fprintf(stderr, "demo_host: --seconds, --frames and --rate must be positive\n");
        return false;
    }
    return true;
}
