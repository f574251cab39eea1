#pragma once
// The folders Windows calls known folders, resolved the Linux way. Each can be
// overridden by an environment variable (tests use them):
//   UPDATER_DOWNLOADS_DIR, UPDATER_PROFILE_DIR, UPDATER_PROGRAMDATA_DIR,
//   UPDATER_PROGRAMFILES_X86_DIR, UPDATER_PROGRAMFILES_X64_DIR

#include <optional>
#include <string>

namespace Norvale::Platform
{
enum class KnownFolder
{
    ProgramData,
    Profile,
    Downloads,
    ProgramFilesX86,
    ProgramFilesX64,
};

std::optional<std::string> knownFolderPath(KnownFolder folder);

// The running program's own path (empty when unknown).
std::string modulePath();
} // namespace Norvale::Platform
