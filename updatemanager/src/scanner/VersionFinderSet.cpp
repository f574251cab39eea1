/*
 * Asks each finder in order and stops at the first that reads a version; otherwise the version
 * becomes "unknown" if any finder's place exists, else "not_installed".
 */
#include "scanner/VersionFinderSet.h"

#include "support/CLog.h"

namespace Norvale::UpdateManager
{
bool VersionFinderSet::find(std::string& version, bool& exists) const
{
    exists = false;
    version = VERSION_UNKNOWN;
    for (const auto& finder : finders)
    {
        bool placeExists = false;
        const bool found = finder->find(version, placeExists);
        // Exists accumulates over all finders tried, so one existing place is enough to keep
        // "unknown".
        exists = exists || placeExists;
        if (found)
            return true;
    }
    if (!exists)
        version = VERSION_NOT_INSTALLED;
    logTo("update_manager", LogLevel::Debug, "VersionFinderSet: Didn't find any version number.");
    return false;
}
} // namespace Norvale::UpdateManager
