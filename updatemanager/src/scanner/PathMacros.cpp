#include "scanner/PathMacros.h"

#include "support/KnownFolderPath.h"

#include <cstdlib>
#include <optional>

namespace Norvale::UpdateManager
{
namespace
{
std::optional<std::string> knownFolder(KnownFolderId id)
{
    std::string folder;
    if (getKnownFolderPath(id, folder))
        return folder;
    return std::nullopt;
}

std::optional<std::string> folderForToken(const std::string& token)
{
    if (token == "<pf86>")
        return knownFolder(FOLDERID_ProgramFilesX86);
    if (token == "<pf64>")
    {
        if (auto folder = knownFolder(FOLDERID_ProgramFilesX64))
            return folder;
        if (const char* drive = std::getenv("SystemDrive"))
            return std::string(drive) + "/" + "Program Files";
        return std::nullopt;
    }
    if (token == "<data>")
        return knownFolder(FOLDERID_ProgramData);
    if (token == "<user>")
        return knownFolder(FOLDERID_Profile);
    return std::nullopt;
}
} // namespace

std::string ExpandTokens(const std::string& text,
                         const std::function<std::optional<std::string>(const std::string& word)>& replacement)
{
    std::string result = text;
    auto pos = result.find('<');
    while (pos != std::string::npos)
    {
        const auto end = result.find('>', pos + 1);
        if (end == std::string::npos)
            break;
        std::size_t next = end + 1;
        if (const auto inserted = replacement(result.substr(pos + 1, end - pos - 1)))
        {
            result.replace(pos, end - pos + 1, *inserted);
            next = pos + inserted->size();
        }
        pos = result.find('<', next);
    }
    return result;
}

std::string ExpandPathMacros(const std::string& text)
{
    return ExpandTokens(text, [](const std::string& word) -> std::optional<std::string> {
        return word.size() == 4 ? folderForToken("<" + word + ">") : std::nullopt;
    });
}
} // namespace Norvale::UpdateManager
