/*
 * Claims a session name by binding a socket that is never listened on: the kernel refuses a second
 * bind to the same address, and that refusal is the lock. Acquire turns the name into an address
 * and keeps the bound descriptor, which Release or the destructor closes.
 */
#include "platform/posix/etw/facility/session_name_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/path_mapping.h"

namespace ksv_etw {

namespace {

const char NamePrefix[] = "kestov-etw/";

// Session names compare without regard to ASCII case, so the socket name is
// made of the folded name; names too long for sun_path go by their hash.
socklen_t MakeAddress(const std::u16string& sessionName, sockaddr_un& address)
{
    std::u16string folded = sessionName;
    for (char16_t& c : folded) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c + (u'a' - u'A'));
        }
    }
    std::string utf8;
    if (!ksv_posix::Utf16ToUtf8(folded.data(), folded.size(), utf8)) {
        utf8.clear();
        for (char16_t c : folded) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(c));
            utf8 += hex;
        }
    }
    std::string name = std::string(NamePrefix) + utf8;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The leading zero takes a byte: with Linux's 108-byte sun_path, the 11-byte prefix leaves
    // room for 96 bytes of UTF-8. The hash runs over the folded units, so case still makes no
    // difference.
    if (name.size() + 1 > sizeof address.sun_path) {
        uint64_t hash = 0xCBF29CE484222325ull;
        for (char16_t c : folded) {
            hash = (hash ^ c) * 0x100000001B3ull;
        }
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
        name = std::string(NamePrefix) + "#" + hex;
    }
    // sun_path[0] stays 0: the abstract namespace.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // Counts only the bytes used, since trailing zeros would become part of an abstract name.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

}  // namespace

SessionNameLock::~SessionNameLock()
{
    Release();
}

ULONG SessionNameLock::Acquire(const std::u16string& sessionName)
{
    // Without this, taking the same name again would collide with its own socket. A failure below
    // leaves nothing held.
    Release();
    // The address first: making it may throw, and no socket is open yet.
    sockaddr_un address;
    const socklen_t length = MakeAddress(sessionName, address);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return ERROR_NO_SYSTEM_RESOURCES;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        // Saved first, as close may overwrite errno.
        const int error = errno;
        close(fd);
        return error == EADDRINUSE ? ERROR_ALREADY_EXISTS : ERROR_NO_SYSTEM_RESOURCES;
    }
    Socket = fd;
    return ERROR_SUCCESS;
}

void SessionNameLock::Release()
{
    if (Socket >= 0) {
        close(Socket);
        Socket = -1;
    }
}

bool SessionNameLock::IsHeldAnywhere(const std::u16string& sessionName)
{
    // A free name is bound briefly, until the destructor runs; a lack of resources reads as not
    // held.
    SessionNameLock probe;
    return probe.Acquire(sessionName) == ERROR_ALREADY_EXISTS;
}

}  // namespace ksv_etw
