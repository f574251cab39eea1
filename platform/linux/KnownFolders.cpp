/*
 * Maps the Windows known folders to Linux paths. Each lookup first checks its UPDATER_* variable,
 * and an empty value counts as unset. The program folders then fall back to fixed paths, and the
 * profile falls back to the home folder. Downloads tries XDG_DOWNLOAD_DIR, then the XDG
 * user-dirs.dirs file, then ~/Downloads, in that order. The home folder comes from HOME, else from
 * the password entry of the real user id.
 */
#include "platform/KnownFolders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace Norvale::Platform
{
namespace
{
std::optional<std::string> nonEmptyVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> homeFromPasswordDatabase()
{
    // sysconf may give -1 when it has no suggestion, and 16384 bytes is then used.
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r returns 0 with found null when no entry exists, so both are checked; an empty
    // pw_dir counts as no home.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr
        || found->pw_dir == nullptr || *found->pw_dir == '\0')
        return std::nullopt;
    return std::string(found->pw_dir);
}

std::optional<std::string> homeFolder()
{
    if (auto home = nonEmptyVariable("HOME"))
        return home;
    return homeFromPasswordDatabase();
}

// One value of user-dirs.dirs: "$HOME/yyy" or "/yyy", in double quotes.
std::optional<std::string> expandUserDirsValue(std::string value, const std::string& home)
{
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    // The prefix must end the value or be followed by '/': "$HOME/Dl" becomes home + "/Dl", while
    // "$HOMEX" is refused.
    for (const std::string prefix : {"$HOME", "${HOME}"})
    {
        if (value.compare(0, prefix.size(), prefix) == 0
            && (value.size() == prefix.size() || value[prefix.size()] == '/'))
            return home + value.substr(prefix.size());
    }
    // A relative value has no base to resolve against, so it gives nothing.
    if (!value.empty() && value.front() == '/')
        return value;
    return std::nullopt;
}

std::optional<std::string> downloadsFromUserDirs(const std::string& home)
{
    std::string configHome = nonEmptyVariable("XDG_CONFIG_HOME").value_or(home + "/.config");
    std::ifstream in(std::filesystem::path(configHome) / "user-dirs.dirs");
    if (!in)
        return std::nullopt;
    const std::string key = "XDG_DOWNLOAD_DIR=";
    std::string line;
    std::optional<std::string> result;
    while (std::getline(in, line))
    {
        auto start = line.find_first_not_of(" \t");
        // Leading blanks are skipped; blank lines and # comments are ignored.
        if (start == std::string::npos || line[start] == '#')
            continue;
        if (line.compare(start, key.size(), key) != 0)
            continue;
        auto value = line.substr(start + key.size());
        auto end = value.find_last_not_of(" \t\r");
        // Trailing blanks and a CR from a DOS line end are cut before the quotes are checked, so a
        // quoted value still matches.
        value = end == std::string::npos ? std::string() : value.substr(0, end + 1);
        // The last assignment wins, as when the file is sourced by a shell.
        if (auto expanded = expandUserDirsValue(value, home))
            result = expanded;
    }
    return result;
}

std::optional<std::string> downloadsFolder()
{
    // XDG_DOWNLOAD_DIR from the environment is used as given, without $HOME expansion.
    if (auto direct = nonEmptyVariable("XDG_DOWNLOAD_DIR"))
        return direct;
    auto home = homeFolder();
    if (!home)
        return std::nullopt;
    if (auto configured = downloadsFromUserDirs(*home))
        return configured;
    // No source named a usable folder, so the usual default below the home folder is used.
    return *home + "/Downloads";
}
} // namespace

std::optional<std::string> knownFolderPath(KnownFolder folder)
{
    switch (folder)
    {
    case KnownFolder::ProgramData:
        return nonEmptyVariable("UPDATER_PROGRAMDATA_DIR").value_or("/var/lib");
    case KnownFolder::Profile:
        if (auto overridden = nonEmptyVariable("UPDATER_PROFILE_DIR"))
            return overridden;
        // Nothing when neither HOME nor the password database gives a home.
        return homeFolder();
    case KnownFolder::Downloads:
        if (auto overridden = nonEmptyVariable("UPDATER_DOWNLOADS_DIR"))
            return overridden;
        return downloadsFolder();
    case KnownFolder::ProgramFilesX86:
        return nonEmptyVariable("UPDATER_PROGRAMFILES_X86_DIR").value_or("/opt");
    case KnownFolder::ProgramFilesX64:
        return nonEmptyVariable("UPDATER_PROGRAMFILES_X64_DIR").value_or("/opt");
    }
    // Reached only for a value outside the enumerators.
    return std::nullopt;
}

std::string modulePath()
{
    std::error_code error;
    // /proc/self/exe links to the running executable; any failure to read the link gives the empty
    // text.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}
} // namespace Norvale::Platform
