#include "support/ModulePath.h"

#include "support/PathUtils.h"

#include "platform/KnownFolders.h"

#include <cerrno>
#include <cstdio>

namespace Norvale
{
std::string GetDyLibFullPath()
{
    errno = 0;
    std::string path = Platform::modulePath();
    if (path.empty())
    {
        // Bypasses the logger on purpose: a missing program path is a platform failure.
        std::fprintf(stderr, "GetModuleFileNameA returned %d\n", errno);
        return {};
    }
    return upperCaseDriveLetter(std::move(path));
}
} // namespace Norvale
