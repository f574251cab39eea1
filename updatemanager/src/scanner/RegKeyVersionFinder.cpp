#include "scanner/RegKeyVersionFinder.h"

#include "scanner/FileVersionFinder.h"
#include "support/CLog.h"
#include "support/FileVersion.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/path.hpp>

#include <array>
#include <utility>

namespace Norvale::UpdateManager
{
namespace
{
using Platform::RegistryKey;
using Platform::RegistryQueryResult;
using Platform::RegistryView;

// One read attempt: open the key in the given view, query a REG_SZ value.
bool readStringValue(Platform::RegistryRoot root, const std::string& subKey, const std::string& valueName,
                     RegistryView view, std::string& out)
{
    const auto key = RegistryKey::open(root, subKey, view);
    return key && key->queryString(valueName, REGISTRY_VALUE_BUFFER, out) == RegistryQueryResult::Ok;
}
} // namespace

std::optional<Platform::RegistryRoot> ResolveRootKey(const std::string& keyText)
{
    static const std::array<std::pair<const char*, Platform::RegistryRoot>, 3> roots{{
        {"HKEY_CURRENT_USER", Platform::RegistryRoot::CurrentUser},
        {"HKEY_LOCAL_MACHINE", Platform::RegistryRoot::LocalMachine},
        {"HKEY_CLASSES_ROOT", Platform::RegistryRoot::ClassesRoot},
    }};
    for (const auto& [name, root] : roots)
        if (boost::algorithm::istarts_with(keyText, name))
            return root;
    logTo("external", LogLevel::Error,
          "Reg Key is none of {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}\n"
          " The registrykey could not be resolved.");
    return std::nullopt;
}

RegKeyVersionFinder::RegKeyVersionFinder(const std::string& registryText, const std::string& fileName,
                                         const std::string& subFolder)
    : fileName(fileName), subFolder(subFolder)
{
    const auto separator = registryText.find_last_of("\\/");
    if (separator == std::string::npos)
    {
        keyPath = registryText;
        valueName = registryText;
    }
    else
    {
        keyPath = registryText.substr(0, separator);
        valueName = registryText.substr(separator + 1);
    }
}

bool RegKeyVersionFinder::find(std::string& version, bool& exists) const
{
    exists = false;
    const auto root = ResolveRootKey(keyPath);
    if (!root)
        return false;
    // The key below the root follows the first "\" only; "/" is a legal key-name character.
    const auto firstSeparator = keyPath.find('\\');
    const std::string subKey = firstSeparator == std::string::npos ? keyPath : keyPath.substr(firstSeparator + 1);

    std::string folder;
    if (!readStringValue(*root, subKey, valueName, RegistryView::Registry64, folder) &&
        !readStringValue(*root, subKey, valueName, RegistryView::Default, folder))
        return false;
    // A value too long for the narrow path buffer cannot be converted: not read.
    if (folder.size() + 1 > REGISTRY_NARROW_BUFFER)
        return false;

    boost::filesystem::path file(folder);
    if (!subFolder.empty())
        file /= subFolder;
    if (!fileName.empty())
        file /= fileName;

    bool found = false;
    if (PathExists(file))
    {
        exists = true;
        std::string fileVersion;
        if (getFileVersion(file.string(), fileVersion))
        {
            version = fileVersion;
            found = true;
        }
    }
    if (found)
        logTo("update_manager", LogLevel::Debug, "RegKeyVersion: Found version ", version, " for item ", keyPath, "/",
              valueName);
    return found;
}
} // namespace Norvale::UpdateManager
