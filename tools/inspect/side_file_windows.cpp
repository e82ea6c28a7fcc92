// Side files on Windows: no FIFO can stand at a file's name there, and a
// plain user cannot make a symbolic link; a link (or junction) at the name
// is refused all the same, as is anything but a regular file.
#include "side_file.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace inspect {

namespace {

namespace fs = std::filesystem;

// Empty when `path` may be used; else why not.
std::string Refusal(const fs::file_status& status, bool beside)
{
    if (fs::is_symlink(status)) {
        return beside ? "it is a symbolic link, which is not followed" : "";
    }
    if (fs::is_directory(status)) {
        return "it is a folder";
    }
    if (beside && !fs::is_regular_file(status)) {
        return "it is not a regular file";
    }
    return "";
}

}  // namespace

FileRead ReadBoundedFile(const std::string& path, FileOrigin origin, size_t limit, std::string& text,
                         std::string& why)
{
    text.clear();
    const bool beside = origin == FileOrigin::BesideReport;
    std::error_code error;
    const fs::file_status status = beside ? fs::symlink_status(path, error) : fs::status(path, error);
    if (!fs::exists(status)) {
        why = "No such file or directory";
        return FileRead::Missing;
    }
    why = Refusal(status, beside);
    if (!why.empty()) {
        return FileRead::Refused;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        why = "cannot be opened";
        return FileRead::Failed;
    }
    std::vector<char> chunk(size_t{1} << 16);
    while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file.gcount() > 0) {
        const auto got = static_cast<size_t>(file.gcount());
        if (got > limit - text.size()) {
            text.clear();
            why = "larger than " + LimitWords(limit);
            return FileRead::Refused;
        }
        text.append(chunk.data(), got);
    }
    if (file.bad()) {
        text.clear();
        why = "could not be read";
        return FileRead::Failed;
    }
    return FileRead::Read;
}

bool WriteSideFile(const std::string& path, std::string_view text, std::string& why)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (fs::exists(status)) {
        why = Refusal(status, true);
        if (!why.empty()) {
            return false;
        }
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) {
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        file.close();
    }
    if (!file) {
        why = "cannot be written";
        return false;
    }
    return true;
}

}  // namespace inspect
