#include "scanner/FileVersionFinder.h"

#include "scanner/PathMacros.h"
#include "support/CLog.h"
#include "support/FileVersion.h"

#include <boost/filesystem/operations.hpp>

namespace Norvale::UpdateManager
{
bool PathExists(const boost::filesystem::path& path)
{
    boost::system::error_code error;
    const bool exists = boost::filesystem::exists(path, error);
    return exists && !error;
}

FileVersionFinder::FileVersionFinder(const std::string& ruleText) : path(ExpandPathMacros(ruleText)) {}

bool FileVersionFinder::find(std::string& version, bool& exists) const
{
    exists = PathExists(path);
    if (!exists)
        return false;
    std::string found;
    if (!getFileVersion(path.string(), found))
        return false;
    version = found;
    logTo("update_manager", LogLevel::Debug, "FileVersion: Found version ", version, " for item ", path.string());
    return true;
}
} // namespace Norvale::UpdateManager
