#include "support/FileVersion.h"

#include "platform/PeVersion.h"

namespace Norvale
{
bool getFileVersion(const std::string& path, std::string& out)
{
    const auto version = Platform::readPeFileVersion(path);
    // out is assigned only on success, so callers keep their previous value on failure.
    if (!version)
        return false;
    out = std::to_string((*version)[0]) + "." + std::to_string((*version)[1]) + "."
        + std::to_string((*version)[2]) + "." + std::to_string((*version)[3]);
    return true;
}
} // namespace Norvale
