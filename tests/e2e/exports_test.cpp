// The shared object a host loads defines exactly the five entry points in
// its dynamic symbol table, read here straight from the ELF file.
#include <elf.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

std::set<std::string> DefinedDynamicSymbols(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr)) {
        return names;
    }
    Elf64_Ehdr header;
    std::memcpy(&header, file.data(), sizeof(header));
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shoff + static_cast<size_t>(header.e_shnum) * sizeof(Elf64_Shdr) > file.size()) {
        return names;
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) {
            continue;
        }
        const Elf64_Shdr& strings = sections[section.sh_link];
        for (size_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size; offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, file.data() + section.sh_offset + offset, sizeof(symbol));
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK) ||
                symbol.st_name >= strings.sh_size) {
                continue;
            }
            names.insert(std::string(file.data() + strings.sh_offset + symbol.st_name));
        }
    }
    return names;
}

TEST(SharedObject, ExportsExactlyTheFiveEntryPoints)
{
    const std::set<std::string> expected = {"StartEngineDiagnostics", "StopEngineDiagnostics",
                                            "DiagnoseEngineAndReport", "LogDiagnosticEvent",
                                            "SetThreadFriendlyName"};
    EXPECT_EQ(DefinedDynamicSymbols(KESTOV_LIBRARY_PATH), expected);
}

// A host that unloads the library unloads the platform layer with it, whose
// end stops what still runs and removes the kernel instance that a stop
// keeps for the next start: the loader never unloads a library that has a
// unique symbol, and the instance's tracepoints would cost every process on
// the machine until the host exits.
TEST(SharedObject, UnloadingItUnloadsItsPlatformLayer)
{
    // Under the leak checker, what the library's statics still held when it
    // was unloaded reads as leaked, with nothing left to name it by: the
    // probe asks whether the library went, not about its heap.
    const std::string probe = std::string("ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 ") +
                              KESTOV_FIXTURE_DIR + "/unload_probe " + KESTOV_LIBRARY_PATH;
    const int status = std::system(probe.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the platform layer stayed loaded; 2: the library did not load";
}

}  // namespace
