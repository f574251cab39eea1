#include "scanner/JsonVersionFinder.h"

#include "support/CLog.h"
#include "support/JsonReading.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>

namespace Norvale::UpdateManager
{
bool JsonVersionFinder::find(std::string& version, bool& exists) const
{
    exists = PathExists(path);
    if (!exists)
        return false;
    // Definition files written on Windows may use "\" in their paths.
    std::string slashPath = path.string();
    std::replace(slashPath.begin(), slashPath.end(), '\\', '/');
    try
    {
        boost::property_tree::ptree tree;
        readJsonBounded(slashPath, tree);
        version = tree.get_child(boost::property_tree::ptree::path_type("version", '\0')).data();
    }
    catch (const std::exception& error)
    {
        logTo("update_manager", LogLevel::Warning, "Bad json syntax in file '", slashPath, "': ", error.what());
        return false;
    }
    const bool found = !version.empty();
    if (found)
        logTo("update_manager", LogLevel::Debug, "JsonVersion: Found version ", version, " for item ", path.string());
    return found;
}
} // namespace Norvale::UpdateManager
