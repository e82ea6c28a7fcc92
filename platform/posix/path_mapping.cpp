#include "platform/posix/path_mapping.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace ksv_posix {

namespace {

// A byte of a POSIX name that is not UTF-8 crosses to the Windows side as
// the lone low surrogate U+DC00 + byte (bytes 0x80 to 0xFF), and back, so
// that every POSIX path survives the round trip.
constexpr uint32_t EscapeFirst = 0xDC80;
constexpr uint32_t EscapeLast = 0xDCFF;

// Appends to any sink with push_back: a std::string, or a PathBuffer when
// the heap may be out of reach.
template <typename Sink>
bool EncodeUtf8(const WCHAR* text, size_t length, bool escapes, Sink& out)
{
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return false;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            if (!escapes || c < EscapeFirst || c > EscapeLast) {
                return false;
            }
            out.push_back(static_cast<char>(c - 0xDC00));
            continue;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

bool Utf16ToUtf8Impl(const WCHAR* text, size_t length, bool escapes, std::string& out)
{
    out.clear();
    out.reserve(length);
    return EncodeUtf8(text, length, escapes, out);
}

// The length of the well-formed UTF-8 sequence at text[i] and its code
// point; 0 when none starts there.
size_t DecodeUtf8(const unsigned char* bytes, size_t length, size_t i, uint32_t& c)
{
    const uint32_t lead = bytes[i];
    size_t extra = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        c = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        c = lead & 0x1F;
        extra = 1;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        c = lead & 0x0F;
        extra = 2;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        c = lead & 0x07;
        extra = 3;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + extra >= length) {
        return 0;
    }
    for (size_t k = 1; k <= extra; ++k) {
        if ((bytes[i + k] & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (bytes[i + k] & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return extra + 1;
}

bool Utf8ToUtf16Impl(const char* text, size_t length, bool escapes, std::u16string& out)
{
    out.clear();
    out.reserve(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        uint32_t c = 0;
        const size_t size = DecodeUtf8(bytes, length, i, c);
        if (size == 0) {
            if (!escapes) {
                return false;
            }
            // Only bytes 0x80 and above are ever malformed.
            out.push_back(static_cast<char16_t>(0xDC00 + bytes[i]));
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += size;
    }
    return true;
}

}  // namespace

bool Utf16ToUtf8(const WCHAR* text, size_t length, std::string& out)
{
    return Utf16ToUtf8Impl(text, length, false, out);
}

bool Utf8ToUtf16(const char* text, size_t length, std::u16string& out)
{
    return Utf8ToUtf16Impl(text, length, false, out);
}

namespace {

// The system drive's folder as the environment names it, without its
// trailing slashes: `root` and the length that counts (0 for "/").
size_t SystemDriveRootText(const char*& root)
{
    root = std::getenv("KESTOV_SYSTEM_DRIVE");
    if (root == nullptr || root[0] != '/') {
        root = "";
        return 0;
    }
    size_t length = std::strlen(root);
    while (length > 0 && root[length - 1] == '/') {
        --length;
    }
    return length;
}

}  // namespace

std::string SystemDriveRoot()
{
    const char* root = nullptr;
    const size_t length = SystemDriveRootText(root);
    return std::string(root, length);
}

namespace {

bool IsSeparator(WCHAR c)
{
    return c == u'\\' || c == u'/';
}

// Passes bytes on with every backslash turned into a slash. A backslash is
// ASCII, so no byte of a longer UTF-8 sequence or of an escape is taken for
// one.
template <typename Sink>
class ForwardSlashes {
public:
    explicit ForwardSlashes(Sink& out) : Out(out) {}
    void push_back(char c) { Out.push_back(c == '\\' ? '/' : c); }

private:
    Sink& Out;
};

template <typename Sink>
bool MapToPosixPath(const WCHAR* windowsPath, Sink& posixPath)
{
    size_t length = 0;
    while (windowsPath[length] != 0) {
        ++length;
    }
    const bool hasDrive = length >= 2 && windowsPath[1] == u':' &&
                          ((windowsPath[0] >= u'A' && windowsPath[0] <= u'Z') ||
                           (windowsPath[0] >= u'a' && windowsPath[0] <= u'z'));
    bool onSystemDrive = false;
    size_t skipped = 0;
    if (hasDrive) {
        const WCHAR letter = static_cast<WCHAR>(windowsPath[0] | 0x20);
        if (length > 2 && !IsSeparator(windowsPath[2])) {
            return false;  // drive-relative ("C:name") is not mapped
        }
        if (letter == u'c') {
            onSystemDrive = true;
        } else if (letter != u'z') {
            return false;
        }
        skipped = 2;
    } else if (length >= 2 && IsSeparator(windowsPath[0]) && IsSeparator(windowsPath[1])) {
        return false;  // UNC
    } else if (length >= 1 && windowsPath[0] == u'\\') {
        onSystemDrive = true;
    }
    // Relative paths, and POSIX absolute paths that came from the environment
    // (TMP=/tmp), stand as they are.
    if (onSystemDrive) {
        const char* root = nullptr;
        const size_t rootLength = SystemDriveRootText(root);
        posixPath.append(root, rootLength);
    }
    if (hasDrive && length == 2) {
        posixPath.push_back('/');  // "C:" is the drive's root
        return true;
    }
    ForwardSlashes<Sink> rest(posixPath);
    return EncodeUtf8(windowsPath + skipped, length - skipped, true, rest);
}

}  // namespace

// Neither throws: out of memory, the path does not map, and the
// Windows-style caller sees a failed call rather than an exception.
bool ToPosixPath(const WCHAR* windowsPath, std::string& posixPath)
{
    try {
        std::string mapped;
        if (!MapToPosixPath(windowsPath, mapped)) {
            return false;
        }
        posixPath = std::move(mapped);
        return true;
    } catch (...) {
        return false;
    }
}

bool ToPosixPath(const WCHAR* windowsPath, PathBuffer& posixPath)
{
    posixPath.clear();
    try {
        if (MapToPosixPath(windowsPath, posixPath)) {
            return true;
        }
    } catch (...) {
    }
    posixPath.clear();
    return false;
}

std::u16string ToWindowsPath(const std::string& posixPath)
{
    std::string windows;
    if (!posixPath.empty() && posixPath[0] == '/') {
        const std::string root = SystemDriveRoot();
        if (root.empty()) {
            windows = "C:" + posixPath;
        } else if (posixPath == root) {
            windows = "C:/";
        } else if (posixPath.compare(0, root.size(), root) == 0 && posixPath[root.size()] == '/') {
            windows = "C:" + posixPath.substr(root.size());
        } else {
            windows = "Z:" + posixPath;
        }
    } else {
        windows = posixPath;
    }
    for (char& c : windows) {
        if (c == '/') {
            c = '\\';
        }
    }
    std::u16string result;
    Utf8ToUtf16Impl(windows.data(), windows.size(), true, result);
    return result;
}

}  // namespace ksv_posix
