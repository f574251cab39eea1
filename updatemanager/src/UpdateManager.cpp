// The engine's lifecycle, product registration, the product-information pass and
// the local-data pass that fills each product's installer from its description.

#include "UpdateManager.h"

#include "ComponentEntry.h"
#include "InstallThread.h"
#include "ResourcesRequest.h"
#include "support/CLog.h"
#include "support/CTiming.h"
#include "support/KnownFolderPath.h"
#include "support/Resources.h"

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace Norvale::UpdateManager
{
namespace
{
constexpr const char* channel = "update_manager";

// A URL's last segment can name a file in the download folder only when it is a
// plain name: never empty, ".", "..", or something a path would read as a separator.
bool IsPlainFileName(const std::string& name)
{
    // The text after the last '/' cannot hold a '/', so only the backslash is checked; "." and
    // ".." are refused because joined to the download folder they would name that folder or its
    // parent.
    return !name.empty() && name != "." && name != ".." && name.find('\\') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The second line of an install-record file, without carriage returns.
std::string InstalledHashFrom(const fs::path& recordFile)
{
    // The first line is read and dropped. An unreadable file, or one with fewer than two lines,
    // gives an empty hash. For the lines "1.4\r" and "ab12\r", the result is "ab12".
    std::ifstream in(recordFile.string());
    if (!in)
        return {};
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    std::erase(second, '\r');
    return second;
}

// An error while checking counts as absent instead of throwing, so LoadComponentRecords falls back
// to the shared folder.
bool ExistsQuietly(const fs::path& path)
{
    boost::system::error_code error;
    return fs::exists(path, error) && !error;
}
} // namespace

// The scanner is loaded only when a scanner file was given. If the Downloads folder cannot be
// found, downloadFolder stays empty, and DownloadPathFor then returns the bare file name.
UpdateManager::UpdateManager(const std::string& scannerFile_, const std::string& serverUrl_,
                             const std::map<std::string, std::string>& requestHeaders_)
    : scanner("windows"), serverUrl(serverUrl_), requestHeaders(requestHeaders_), scannerFile(scannerFile_)
{
    if (!scannerFile.empty())
        scanner.Load(fs::path(scannerFile));

    CLog::instance().log(channel, LogLevel::Info, " Initialize UpdateManager");

    std::string downloads;
    if (getKnownFolderPath(FOLDERID_Downloads, downloads))
        downloadFolder = fs::path(downloads);
}

UpdateManager::~UpdateManager()
{
    CLog::instance().log(channel, LogLevel::Info, " Terminate UpdateManager");
    // Stops the worker and joins it: a running installer is waited for.
    if (InstallThread::exists())
        InstallThread::destroyInstance();
}

// ProcessProductInfo creates the record with operator[], so the lookup is expected to find it. The
// range [it, next(it)) limits the local-data pass to that one record.
void UpdateManager::AddProduct(const LocalProductData& definition)
{
    ProcessProductInfo({definition});
    const auto it = products.find(ProductKey{definition.key, definition.type});
    if (it != products.end())
        ProcessLocalData(it, std::next(it));
}

// The scanner's definition takes precedence over the one stored in the record. A key known to
// neither returns false before any request is made.
bool UpdateManager::RefreshProduct(const ProductKey& key)
{
    LocalProductData definition;
    if (scanner.Defines(key))
        definition = scanner.Search(key);
    else if (const auto it = products.find(key); it != products.end())
        definition = it->second.description.definition();
    else
        return false;

    ProcessProductInfo({definition});
    const auto it = products.find(key);
    if (it == products.end())
        return false;
    ProcessLocalData(it, std::next(it));
    return true;
}

// operator[] creates a record for a new key. For a key that is already present, only the
// definition is replaced, and the installer and its status are kept. Keys go into the pass in the
// order of definitions, and duplicates are kept.
void UpdateManager::ProcessProductInfo(const std::vector<LocalProductData>& definitions)
{
    Norvale::CTiming timing("ProcessProductInfo", "timing", LogLevel::Info, true);
    CLog::instance().log(channel, LogLevel::Info, " Getting descriptions for all products");

    std::vector<ProductKey> pass;
    for (const LocalProductData& definition : definitions)
    {
        ProductKey key{definition.key, definition.type};
        ProductInfo& product = products[key]; // a new record starts in Error
        product.description.definition() = definition;
        pass.push_back(std::move(key));
    }

    ResourcesQuery query;
    query.serverUrl = serverUrl;
    query.platformName = platformName;
    query.requestHeaders = requestHeaders;
    query.fetchDescriptions = fetchDescriptions;
    // The lookup returns a pointer into a std::map node. Such a pointer stays valid while records
    // are added, as long as this one is not erased.
    FetchResources(query, pass, [this](const ProductKey& key) -> ProductDescription* {
        const auto it = products.find(key);
        return it == products.end() ? nullptr : &it->second.description;
    });
}

void UpdateManager::ProcessLocalData(ProductMap::iterator first, ProductMap::iterator last)
{
    for (auto it = first; it != last; ++it)
    {
        ProductInfo& product = it->second;
        const ProductDescription& description = product.description;
        Installer& installer = product.installer;

        if (installer.initialised)
        {
            LoadComponentRecords(product);
            const fs::path target = DownloadPathFor(description.permalink);
            const ProductStatus status = installer.status.load();
            // These are the statuses in which the downloader or the install thread is working on
            // installerFile.
            const bool active = status == ProductStatus::DownloadInProgress ||
                                status == ProductStatus::DownloadPaused ||
                                status == ProductStatus::DownloadInterrupted ||
                                status == ProductStatus::InstallerStart || status == ProductStatus::InstallInProgress;
            // A download or installation in flight keeps the file it works on.
            if ((description.permalink != installer.installerUrl || target != installer.installerFile) && !active)
            {
                // The URL, the checksum and the file change together, so a new link is never
                // checked against the old file's checksum.
                installer.installerUrl = description.permalink;
                installer.expectedChecksum = description.installerChecksum;
                installer.installerFile = target;
            }
            // The status is recalculated from the local and latest versions each time an existing
            // record is processed.
            installer.UpdateStatus(description.localVersion, description.latestVersion);
            const fs::path uninstaller = UninstallerPathOf(description);
            if (uninstaller != installer.uninstallerFile)
                installer.uninstallerFile = uninstaller;
        }
        else
        {
            const fs::path target = DownloadPathFor(description.permalink);
            // A record seen for the first time gets its whole installer from the description and
            // the engine-wide silent default. Only this branch raises ProductChangedEvent.
            installer.Init(it->first, description.permalink, description.installerChecksum, target,
                           UninstallerPathOf(description), description.localVersion, description.latestVersion);
            installer.silent = defaultSilent;
            LoadComponentRecords(product);
            EventSource<ProductChangedEvent>::Notify(ProductChangedEvent{it->first.key, it->first.type});
        }
    }

    // The dump and the list event are produced once per call, even when the range is empty.
    LogProductDataDump(products);
    EventSource<ProductListChangedEvent>::Notify(ProductListChangedEvent{});
}

// An index past the end falls back to the first path. With two paths and uninstallerIndex 5,
// paths[0] is used. No paths at all gives an empty path.
fs::path UpdateManager::UninstallerPathOf(const ProductDescription& description) const
{
    const auto& paths = description.uninstallerPaths;
    if (paths.empty())
        return {};
    const auto index = description.uninstallerIndex < paths.size() ? description.uninstallerIndex : 0;
    return fs::path(paths[index]);
}

fs::path UpdateManager::DownloadPathFor(const std::string& url) const
{
    if (url.empty())
        return {};
    const auto slash = url.rfind('/');
    const std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    if (!IsPlainFileName(name))
    {
        CLog::instance().log(channel, LogLevel::Error, "No file name in download link ", url);
        return {};
    }
    return downloadFolder / name;
}

// The component list is rebuilt from scratch on every call. For kind "core", the record is
// Install/core.info under prefsPath, or under ProgramData/Norvale/Shared when the first file does
// not exist. Its second line is the installed hash that is compared with component.hash.
void UpdateManager::LoadComponentRecords(ProductInfo& product)
{
    Installer& installer = product.installer;
    installer.components.clear();

    const std::string sharedFolder = (fs::path(Norvale::Resources::instance().programDataPath()) / "Norvale" / "Shared").string();
    for (const ProductComponent& component : product.description.components)
    {
        const fs::path record = fs::path("Install") / (component.kind + ".info");
        fs::path chosen = fs::path(product.description.prefsPath) / record;
        if (!ExistsQuietly(chosen))
            chosen = fs::path(sharedFolder) / record;

        AddComponent(installer, component.permalink, component.checksum, DownloadPathFor(component.permalink),
                     InstalledHashFrom(chosen), component.hash, component.kind, component.name, component.version);
    }
}

// This throws std::out_of_range for an unknown key, unlike FindProductOrLog, which logs and
// returns null.
ProductInfo& UpdateManager::GetProduct(const ProductKey& key)
{
    const auto it = products.find(key);
    if (it == products.end())
        throw std::out_of_range("invalid map<K, T> key");
    return it->second;
}
} // namespace Norvale::UpdateManager
