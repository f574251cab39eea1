#pragma once
// The install side of a product record: where its installer is, what is on
// disk, and the product's status. The install thread works on this object
// while the engine polls its status and progress, so those two are atomic.

#include "ComponentEntry.h"
#include "ProductKey.h"
#include "RelaxedAtomic.h"

#include "support/CLog.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Norvale::UpdateManager
{
class ProductDescription;

class Installer
{
public:
    virtual ~Installer() = default;

    // Takes over the product's download data, starts from Unknown and derives the status.
    void Init(const ProductKey& productKey, const std::string& url, const std::string& checksum,
              const boost::filesystem::path& installerPath, const boost::filesystem::path& uninstallerPath,
              const std::string& installedVersion, const std::string& latestVersion);

    // Re-derives status and downloadedBytes from the versions and the files on disk.
    // An install error stays until a new installer launch; a running download is left alone.
    void UpdateStatus(const std::string& installedVersion, const std::string& latestVersion);

    bool initialised = false;
    ProductKey key;
    std::string installerUrl;
    std::string expectedChecksum;
    boost::filesystem::path installerFile;
    boost::filesystem::path uninstallerFile;
    std::int64_t downloadedBytes = 0;
    RelaxedAtomic<ProductStatus> status{ProductStatus::Error};
    std::string message;
    bool silent = false;
    bool busy = false;
    std::string installerArguments;
    std::string extractFolder;
    RelaxedAtomic<double> installProgress{-1.0};
    std::vector<ComponentEntry> components;
    std::string componentFilter;
    std::vector<std::string> skipHashes;
};

// True when every file this product would install has an expected checksum
// (the single installer, or every component still to download). Without one a
// downloaded file is never offered for installation: the engine checks this
// before it declares a finished download installable.
bool HasExpectedChecksums(const Installer& installer);

// "State for product <key> (<type>) switch from <old> to <new>".
std::string StatusSwitchText(const ProductKey& key, ProductStatus from, ProductStatus to);

// The per-product block of the local data dump.
std::string ProductDataText(const ProductDescription& description, const Installer& installer);

// Logs the local data dump at Debug on "update_manager" for every product of
// the map (in its order); each mapped record has `description` and `installer`.
template <typename ProductMap>
void LogProductDataDump(const ProductMap& products)
{
    CLog& log = CLog::instance();
    if (!log.isEnabled("update_manager", LogLevel::Debug))
        return;
    log.log("update_manager", LogLevel::Debug, "  Local computed data:");
    for (const auto& [productKey, info] : products)
        log.log("update_manager", LogLevel::Debug, ProductDataText(info.description, info.installer));
}
} // namespace Norvale::UpdateManager
