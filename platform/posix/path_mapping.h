// The one rule that maps Windows-form paths to POSIX paths and back.
//
//   Windows -> POSIX: "C:\a\b" (any case of the letter, either separator)
//   becomes <system drive root>/a/b; "Z:\a\b" becomes /a/b; a path that starts
//   with one "\" and no drive lies on the system drive; one that starts with
//   one "/" is already a POSIX path (a value such as TMP=/tmp from the
//   environment) and keeps its form; so does a relative path; "\" becomes "/"
//   throughout. Other drive letters and UNC paths do not map. The system
//   drive root is "/" unless KESTOV_SYSTEM_DRIVE names a folder (tests use
//   this to own "C:\Program Files"); with the root "/" both forms of a
//   rooted path agree.
//   POSIX -> Windows: an absolute path under the system drive root becomes
//   "C:\..." with "\" for "/"; any other absolute path becomes "Z:\...".
//   Text is UTF-16 on the Windows side and UTF-8 on the POSIX side. A byte
//   of a POSIX name that is not UTF-8 becomes the lone unit U+DC00 + byte and
//   maps back to that byte, so every POSIX path survives the round trip.
#pragma once

#include <string>

#include "platform/posix/path_buffer.h"
#include "platform/posix/win_types.h"

namespace ksv_posix {

// False when the path does not map (other drive, UNC, invalid UTF-16) or
// memory runs out; `posixPath` is then left as it was (the string) or empty
// (the buffer). Into a PathBuffer the mapping takes no heap unless the path
// is longer than PATH_MAX.
bool ToPosixPath(const WCHAR* windowsPath, std::string& posixPath);
bool ToPosixPath(const WCHAR* windowsPath, PathBuffer& posixPath);
std::u16string ToWindowsPath(const std::string& posixPath);

// UTF-8 <-> UTF-16; false on malformed input.
bool Utf16ToUtf8(const WCHAR* text, size_t length, std::string& out);
bool Utf8ToUtf16(const char* text, size_t length, std::u16string& out);

// The folder that stands for "C:\", without a trailing slash ("" for "/").
std::string SystemDriveRoot();

}  // namespace ksv_posix
