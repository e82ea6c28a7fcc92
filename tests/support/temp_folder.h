// Fresh folders under the system's temporary folder (TMPDIR, else /tmp; not
// TMP, which tests point at folders of their own).
#pragma once

#include <string>

namespace ksv_support {

// A new empty folder named `stem` and six random characters; empty when
// none could be made. It stays until the caller removes it.
std::string MakeTempFolder(const char* stem);

// A new folder, removed with everything in it when the object goes.
class TempFolder {
public:
    explicit TempFolder(const char* stem = "kestov-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Empty when the folder could not be made.
    const std::string& Path() const { return Folder; }
    std::string operator/(const std::string& name) const { return Folder + "/" + name; }

private:
    std::string Folder;
};

}  // namespace ksv_support
