/*
 * Builds component entries for an installer, gives each a state from its hashes, URL and file, and
 * decides whether the installer's product goes component by component. AddComponent sets the state
 * before appending the entry, and RefreshComponentState can be called again later to recompute it.
 * UsesComponents reads the states set here together with the installer's type, URL and silent
 * flag.
 */
#include "ComponentEntry.h"

#include "Installer.h"

#include "support/CLog.h"

#include <algorithm>

namespace Norvale::UpdateManager
{
void AddComponent(Installer& installer, const std::string& url, const std::string& checksum,
                  const boost::filesystem::path& file, const std::string& installedHash,
                  const std::string& hash, const std::string& kind, const std::string& name,
                  const std::string& version)
{
    // Unknown is only a placeholder; RefreshComponentState overwrites it before the entry is
    // appended.
    ComponentEntry entry{url, checksum, file, ProductStatus::Unknown, installedHash, hash, kind, name, version};
    RefreshComponentState(installer, entry);
    installer.components.push_back(std::move(entry));
}

void RefreshComponentState(const Installer& installer, ComponentEntry& entry)
{
    const auto& skip = installer.skipHashes;
    // The checks run in order, so a matching installed hash yields UpToDate even when url or file
    // is empty.
    if (entry.installedHash == entry.hash)
        entry.state = ProductStatus::UpToDate;
    else if (std::find(skip.begin(), skip.end(), entry.hash) != skip.end())
        entry.state = ProductStatus::UpToDate;
    else if (!entry.url.empty() && !entry.file.empty())
        entry.state = ProductStatus::UpdateNeeded;
    else
        entry.state = ProductStatus::Unknown;
}

bool UsesComponents(const Installer& installer)
{
    if (installer.key.type != "soft")
        return false;

    const auto& entries = installer.components;
    // Any entry whose hash is "unused" makes allReady false, and so does any entry that is not
    // UpdateNeeded or InstallerAvailable.
    const bool allReady = std::all_of(entries.begin(), entries.end(), [](const ComponentEntry& entry) {
        return (entry.state == ProductStatus::UpdateNeeded || entry.state == ProductStatus::InstallerAvailable)
            && entry.hash != "unused";
    });

    // This check comes first, so one empty URL returns false even for a ".zip" installer URL or an
    // entry hashed "force".
    if (std::any_of(entries.begin(), entries.end(), [](const ComponentEntry& entry) { return entry.url.empty(); }))
    {
        logTo("install", LogLevel::Error, "Some of the components have empty download URL");
        return false;
    }
    if (entries.empty())
        return false;
    // The size test keeps the compare position from underflowing. The suffix test is
    // case-sensitive: "setup.ZIP" does not match.
    if (installer.installerUrl.size() >= 4
        && installer.installerUrl.compare(installer.installerUrl.size() - 4, 4, ".zip") == 0)
        return true;
    if (std::any_of(entries.begin(), entries.end(), [](const ComponentEntry& entry) { return entry.hash == "force"; }))
        return true;
    // For example, a silent install with one UpToDate entry returns true.
    return installer.silent && !allReady;
}
} // namespace Norvale::UpdateManager
