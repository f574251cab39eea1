/*
 * Builds the process-wide location record. The constructor resolves the shared data folder and
 * derives the product name from the module path, logging each result, while getResourcesFolder
 * only reports the field it holds.
 */
#include "support/Resources.h"

#include "support/CLog.h"
#include "support/KnownFolderPath.h"
#include "support/ModulePath.h"
#include "support/PathUtils.h"

namespace Norvale
{
std::string productNameForModule(const std::string& modulePath)
{
    // Example: "/opt/App/My Product.exe" gives "My Product"; afterwards only one exact name is
    // replaced.
    std::string name = stripExtension(fileNamePart(modulePath));
    if (name == "Tonal Deck 3")
        name = "Tonal Deck 4";
    return name;
}

Resources::Resources() : Resources(GetDyLibFullPath())
{
}

Resources::Resources(const std::string& modulePath)
{
    // The path is logged before found is checked, so a failure logs the empty value too;
    // programData stays empty when the folder cannot be resolved.
    const bool found = getKnownFolderPath(FOLDERID_ProgramData, programData);
    CLog::instance().log("description", LogLevel::Info, "[CONF] ProgramData Path : ", programData);
    if (!found)
        CLog::instance().log("description", LogLevel::Error, "[CONF] ProgramData not found - Path : ", programData);
    // Trailing separators are removed, so the stored path never ends in "/" or "\".
    programData = trimTrailingSeparators(programData);

    CLog::instance().log("description", LogLevel::Notice, "[CONF] GetDyLibFullPath filename:", modulePath);
    // With no module path the product name stays empty.
    if (!modulePath.empty())
    {
        product = productNameForModule(modulePath);
        CLog::instance().log("description", LogLevel::Notice, "[CONF] productname:", product);
    }
    else
    {
        CLog::instance().log("description", LogLevel::Notice, "[CONF] DyLibFullPath not found - Path : ");
    }
}

std::string Resources::getResourcesFolder() const
{
    // An empty folder is logged as an error but is still returned.
    if (resourcesFolder.empty())
        CLog::instance().log("description", LogLevel::Error, "Resources Folder not yet defined");
    return resourcesFolder;
}
} // namespace Norvale
