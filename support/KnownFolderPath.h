#pragma once
// The folders the rest of the system asks for by name (Downloads, the shared
// data folder, the program folders, the user's profile).

#include <string>

namespace Norvale
{
enum class KnownFolderId
{
    ProgramData,
    Profile,
    Downloads,
    ProgramFilesX86,
    ProgramFilesX64,
};

// The Windows names of the same folders, so callers read as on that platform.
inline constexpr KnownFolderId FOLDERID_ProgramData = KnownFolderId::ProgramData;
inline constexpr KnownFolderId FOLDERID_Profile = KnownFolderId::Profile;
inline constexpr KnownFolderId FOLDERID_Downloads = KnownFolderId::Downloads;
inline constexpr KnownFolderId FOLDERID_ProgramFilesX86 = KnownFolderId::ProgramFilesX86;
inline constexpr KnownFolderId FOLDERID_ProgramFilesX64 = KnownFolderId::ProgramFilesX64;

// True and out := the folder's path; false (out unchanged) when it cannot be resolved.
bool getKnownFolderPath(KnownFolderId id, std::string& out);
} // namespace Norvale
