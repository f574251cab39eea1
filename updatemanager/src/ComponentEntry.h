#pragma once
// One component of a product that is installed piece by piece, and the rules
// that decide whether a product is installed that way.

#include "ProductKey.h"
#include "RelaxedAtomic.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace Norvale::UpdateManager
{
class Installer;

struct ComponentEntry
{
    std::string url;             // download link (the component's "permalink")
    std::string checksum;        // expected MD5 of the file; empty: nothing to check against
    boost::filesystem::path file; // where the component file is (or will be) downloaded
    // Unknown, UpToDate, UpdateNeeded, InstallerAvailable, InstallComplete or Error. The
    // install thread writes it while the message thread may read it (status updates).
    RelaxedAtomic<ProductStatus> state = ProductStatus::Unknown;
    std::string installedHash;   // hash of the installed copy (from its install record)
    std::string hash;            // the server's hash; "unused" and "force" mean something of their own
    std::string kind;            // what a launch selects the component by
    std::string name;
    std::string version;
};

// Appends a new entry and gives it its first state.
void AddComponent(Installer& installer, const std::string& url, const std::string& checksum,
                  const boost::filesystem::path& file, const std::string& installedHash,
                  const std::string& hash, const std::string& kind, const std::string& name,
                  const std::string& version);

// UpToDate when the installed copy (or another product's download) already has
// this hash, UpdateNeeded when there is something to download, else Unknown.
void RefreshComponentState(const Installer& installer, ComponentEntry& entry);

// True when the product is downloaded and installed component by component.
bool UsesComponents(const Installer& installer);
} // namespace Norvale::UpdateManager
