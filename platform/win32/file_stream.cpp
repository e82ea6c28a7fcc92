#include "platform/platform.h"

#include <share.h>

FILE* OpenWideWriteStream(LPCWSTR path)
{
    return _wfsopen(path, L"wb", _SH_DENYNO);
}
