/*
 * Resolves one of the named folders through the platform layer: getKnownFolderPath first checks
 * the identifier, then maps it with platformFolder to the platform's own enumeration and asks for
 * the path. The output string is written only on success, so whatever the caller held before
 * survives any failure.
 */
#include "support/KnownFolderPath.h"

#include "platform/KnownFolders.h"

namespace Norvale
{
namespace
{
Platform::KnownFolder platformFolder(KnownFolderId id)
{
    switch (id)
    {
    case KnownFolderId::ProgramData: return Platform::KnownFolder::ProgramData;
    case KnownFolderId::Profile: return Platform::KnownFolder::Profile;
    case KnownFolderId::Downloads: return Platform::KnownFolder::Downloads;
    case KnownFolderId::ProgramFilesX86: return Platform::KnownFolder::ProgramFilesX86;
    case KnownFolderId::ProgramFilesX64: return Platform::KnownFolder::ProgramFilesX64;
    }
    // Reached only for a value outside the enumerators; getKnownFolderPath turns those away before
    // mapping, so this fallback is not used from there.
    return Platform::KnownFolder::ProgramData;
}
} // namespace

bool getKnownFolderPath(KnownFolderId id, std::string& out)
{
    switch (id)
    {
    case KnownFolderId::ProgramData:
    case KnownFolderId::Profile:
    case KnownFolderId::Downloads:
    case KnownFolderId::ProgramFilesX86:
    case KnownFolderId::ProgramFilesX64:
        break;
    default:
        return false; // not one of the known identifiers
    }
    auto path = Platform::knownFolderPath(platformFolder(id));
    // An empty answer counts as a failure just like no answer, so a caller never gets "" together
    // with true.
    if (!path || path->empty())
        return false;
    out = *path;
    return true;
}
} // namespace Norvale
