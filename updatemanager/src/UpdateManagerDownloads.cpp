// The engine's operations on downloads and installations, and the poll that turns
// the downloader's and the install thread's progress into status changes and events.

#include "UpdateManager.h"

#include "ComponentEntry.h"
#include "ConfirmationFile.h"
#include "InstallThread.h"
#include "support/CLog.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>

namespace fs = boost::filesystem;

namespace Norvale::UpdateManager
{
namespace
{
constexpr const char* channel = "update_manager";

// A path in double quotes, with every double quote and ampersand inside preceded by an ampersand.
std::string QuotedPath(const fs::path& path)
{
    // Each '"' and '&' gets an '&' before it. The path a"b&c becomes "a&"b&&c".
    std::string quoted = "\"";
    for (char c : path.string())
    {
        if (c == '"' || c == '&')
            quoted += '&';
        quoted += c;
    }
    return quoted + "\"";
}

// An empty path counts as removed. The confirmation file is removed only when removing the file
// itself reported no error, and the result reflects both removals.
bool RemoveWithConfirmation(const fs::path& file)
{
    if (file.empty())
        return true;
    boost::system::error_code error;
    fs::remove(file, error);
    if (error)
        return false;
    fs::remove(ConfirmationPath(file.string()), error);
    return !error;
}
} // namespace

// Only key.key appears in the log line, not key.type.
ProductInfo* UpdateManager::FindProductOrLog(const ProductKey& key, LogLevel level, const char* before,
                                            const char* after)
{
    const auto it = products.find(key);
    if (it != products.end())
        return &it->second;
    CLog::instance().log(channel, level, before, key.key, after);
    return nullptr;
}

// The kind and name arguments are ignored. The order of steps is: recalculate the status, cancel
// if needed, check the status, create the folder, then start the component list or the single
// installer. A true result means the status is now DownloadInProgress.
bool UpdateManager::LaunchDownload(const ProductKey& key, std::uint32_t options, const std::string& /*kind*/,
                                   const std::string& /*name*/)
{
    ProductInfo* found =
        FindProductOrLog(key, LogLevel::Error, "Could not find product info for ", " while launching download");
    if (!found)
        return false;
    ProductInfo& product = *found;
    const ProductDescription& description = product.description;
    Installer& installer = product.installer;

    // The status is recalculated before it is tested, so a stale status from an earlier pass does
    // not decide whether the launch may go ahead.
    installer.UpdateStatus(description.localVersion, description.latestVersion);
    ProductStatus status = installer.status.load();
    const bool componentWise = UsesComponents(installer);

    const bool restarting = (options & restart) != 0;
    // CancelDownload stops the downloader and deletes the files that were already downloaded. Only
    // without the restart option is the status read again after it. With restart, the old value is
    // kept, and the check below is skipped entirely.
    if (status == ProductStatus::DownloadError || restarting)
    {
        CancelDownload(key);
        if (!restarting)
            status = installer.status.load();
    }
    // This relies on the order of ProductStatus. Only statuses from UpdateNeeded to DownloadError
    // may start, and DownloadInProgress is excluded among them.
    if (!restarting && (status == ProductStatus::DownloadInProgress || status < ProductStatus::UpdateNeeded ||
                        status > ProductStatus::DownloadError))
    {
        CLog::instance().log(channel, LogLevel::Warning, " Attempt to launch download for ", description.name, " (",
                             description.type, "/", description.key, ") but status is ", StatusText(status));
        return false;
    }

    // The download folder is created one level deep, only below a folder that exists.
    const fs::path folder = installer.installerFile.parent_path();
    boost::system::error_code error;
    // An error from create_directory is ignored when the folder exists afterwards anyway.
    if (!folder.empty() && !fs::exists(folder, error) && fs::is_directory(folder.parent_path(), error))
    {
        fs::create_directory(folder, error);
        if (error && !fs::is_directory(folder))
        {
            CLog::instance().log(channel, LogLevel::Error, "Can't create download dir '", QuotedPath(folder),
                                 "': ", error.message());
            return false;
        }
    }

    CLog::instance().log(channel, LogLevel::Info, " Launch download for ", description.name, " (", description.type,
                         "/", description.key, ")");

    if (componentWise)
    {
        LoadComponentRecords(product);
        // The bytes already downloaded are spread over the items in order. With 150 bytes and
        // sizes 100 and 80, the first item resumes at 100, which leaves 50. The second item
        // resumes at 50, which leaves 0.
        std::int64_t remaining = installer.downloadedBytes;
        std::vector<DownloadItem> items;
        for (const ComponentEntry& entry : installer.components)
        {
            const auto component =
                std::find_if(description.components.begin(), description.components.end(),
                             [&](const ProductComponent& c) { return c.permalink == entry.url; });
            // Components that the description no longer lists, or that are already up to date, are
            // left out of the download list.
            if (component == description.components.end() || entry.state == ProductStatus::UpToDate)
                continue;
            if (entry.file.empty())
                continue; // no plain file name in its link: never downloaded anywhere
            const auto size = static_cast<std::int64_t>(component->size);
            items.push_back(DownloadItem{entry.url, entry.file.string(), component->checksum, size,
                                         std::min(remaining, size), component->hash});
            remaining = std::max<std::int64_t>(remaining - size, 0);
        }
        if (items.empty())
        {
            CLog::instance().log(channel, LogLevel::Error, "Can't start downloading components for product ",
                                 description.name, ": no components to install.'");
            return false;
        }
        // The status changes here, and the downloader's progress is read later by PollProduct.
        product.downloader->DownloadList(items);
        installer.status = ProductStatus::DownloadInProgress;
        return true;
    }

    if (installer.installerFile.empty())
    {
        // The link names no file we could store: the launch fails at once and the
        // next poll reports the failure like any other failed download.
        CLog::instance().log(channel, LogLevel::Error, "Can't download ", installer.installerUrl,
                             " for product ", description.name, ": its link names no file");
        // PollProduct turns DownloadInProgress combined with a Failed downloader into
        // DownloadError on the next poll.
        product.downloader->StopAndWait();
        product.downloader->status = DownloadStatus::Failed;
        installer.status = ProductStatus::DownloadInProgress;
        return true;
    }

    // The download resumes from downloadedBytes and is given no hash, only the installer checksum.
    product.downloader->DownloadOne(DownloadItem{installer.installerUrl, installer.installerFile.string(),
                                                 description.installerChecksum,
                                                 static_cast<std::int64_t>(description.installerSize),
                                                 installer.downloadedBytes, ""},
                                    true);
    installer.status = ProductStatus::DownloadInProgress;
    return true;
}

// Only DownloadInterrupted is changed to DownloadPaused here. Any other status is left as it is,
// while the downloader is stopped in every case.
bool UpdateManager::StopDownload(const ProductKey& key)
{
    ProductInfo* found =
        FindProductOrLog(key, LogLevel::Error, "Could not find product info for ", " while stopping download");
    if (!found)
        return false;
    ProductInfo& product = *found;
    CLog::instance().log(channel, LogLevel::Info, "Stop download for ", product.description.name, " (", key.key,
                         ")");
    if (product.installer.status.load() == ProductStatus::DownloadInterrupted)
        product.installer.status = ProductStatus::DownloadPaused;
    product.downloader->StopAndWait();
    return true;
}

// If the deletion fails, false is returned and the status is not recalculated. StopDownload has
// already logged an unknown key, so the second lookup only guards the pointer.
bool UpdateManager::CancelDownload(const ProductKey& key)
{
    if (!StopDownload(key))
        return false;
    ProductInfo* found =
        FindProductOrLog(key, LogLevel::Error, "Could not cancel download for ", ": product info not found");
    if (!found)
        return false;
    ProductInfo& product = *found;
    if (!DeleteDownloadedFiles(product))
        return false;
    product.installer.UpdateStatus(product.description.localVersion, product.description.latestVersion);
    return true;
}

// The result reflects only the main installer file. Failed component removals are ignored.
bool UpdateManager::DeleteDownloadedFiles(ProductInfo& product)
{
    for (const ComponentEntry& entry : product.installer.components)
        RemoveWithConfirmation(entry.file); // one entry's error does not stop the others
    return RemoveWithConfirmation(product.installer.installerFile);
}

// A retry is allowed from InstallError. This call only stores the options and sets InstallerStart.
// The next Poll hands the installer to the install thread, and an empty extractFolder falls back
// to the description's launchDefault.
bool UpdateManager::LaunchInstaller(const ProductKey& key, bool silent, const std::string& arguments,
                                    const std::string& extractFolder, const std::string& componentFilter)
{
    ProductInfo* found =
        FindProductOrLog(key, LogLevel::Warning, "Could not find product info for ", " while launching install");
    if (!found)
        return false;
    ProductInfo& product = *found;
    Installer& installer = product.installer;
    const ProductStatus status = installer.status.load();
    if (status != ProductStatus::InstallerAvailable && status != ProductStatus::InstallError)
    {
        CLog::instance().log(channel, LogLevel::Warning, "Attempt to launch installer for ", product.description.name,
                             " (", key.key, ") but installer is not available.");
        return false;
    }
    CLog::instance().log(channel, LogLevel::Info, "Launch download for ", product.description.name, " (", key.key,
                         ")");
    installer.silent = silent;
    installer.installerArguments = arguments;
    installer.extractFolder = extractFolder.empty() ? product.description.launchDefault : extractFolder;
    installer.componentFilter = componentFilter;
    installer.status = ProductStatus::InstallerStart;
    return true;
}

// The status is sampled before and after each product's poll. A change in between is logged and
// produces one ProductChangedEvent for that product.
void UpdateManager::Poll()
{
    for (auto& [key, product] : products)
    {
        const ProductStatus old = product.installer.status.load();
        product.description.SelectUninstaller();
        PollProduct(product);
        const ProductStatus now = product.installer.status.load();
        if (now != old)
        {
            CLog::instance().log(channel, LogLevel::Info, StatusSwitchText(key, old, now));
            EventSource<ProductChangedEvent>::Notify(ProductChangedEvent{key.key, key.type});
        }
    }
}

void UpdateManager::PollProduct(ProductInfo& product)
{
    const ProductKey& key = product.installer.key;
    Installer& installer = product.installer;
    const ProductDescription& description = product.description;
    BackgroundDownloader& downloader = *product.downloader;

    switch (installer.status.load())
    {
    // While the download runs, the downloader's status is mapped onto the product's status. An
    // Idle downloader leaves everything unchanged.
    case ProductStatus::DownloadInProgress:
        switch (downloader.status.load())
        {
        case DownloadStatus::Idle:
            break;
        case DownloadStatus::Downloading:
            EventSource<DownloadProgressEvent>::Notify(
                DownloadProgressEvent{key.key, key.type, downloader.GetOverallProgress(), false, false});
            break;
        case DownloadStatus::Interrupted:
            installer.status = ProductStatus::DownloadInterrupted;
            EventSource<DownloadProgressEvent>::Notify(
                DownloadProgressEvent{key.key, key.type, downloader.GetOverallProgress(), false, true});
            break;
        case DownloadStatus::Paused:
            installer.status = ProductStatus::DownloadPaused;
            EventSource<DownloadProgressEvent>::Notify(
                DownloadProgressEvent{key.key, key.type, downloader.GetOverallProgress(), false, false});
            break;
        case DownloadStatus::Done:
            OnDownloadDone(product);
            break;
        case DownloadStatus::Failed:
            installer.status = ProductStatus::DownloadError;
            break;
        }
        break;
    case ProductStatus::DownloadPaused:
    case ProductStatus::DownloadInterrupted:
    case ProductStatus::InstallerAvailable:
        // These statuses are recalculated from the versions on every poll, so a newer release or a
        // finished external install is picked up.
        installer.UpdateStatus(description.localVersion, description.latestVersion);
        break;
    case ProductStatus::InstallerStart:
        // The status is changed before Push hands the installer over. When Push returns false,
        // UpdateStatus sets the status again from the versions.
        installer.status = ProductStatus::InstallInProgress;
        if (!InstallThread::instance().Push(&installer))
            installer.UpdateStatus(description.localVersion, description.latestVersion);
        break;
    case ProductStatus::InstallComplete:
        // This event is raised on every poll for as long as the status stays InstallComplete.
        EventSource<ProductChangedEvent>::Notify(ProductChangedEvent{key.key, key.type});
        break;
    default:
        break;
    }
}

void UpdateManager::OnDownloadDone(ProductInfo& product)
{
    // A copy is taken because RefreshProduct re-processes this same product.
    const ProductKey key = product.installer.key;
    if (!RecordDownloadedFiles(product))
    {
        // Without its confirmation a finished file cannot be trusted later: report the
        // download as failed rather than offering an installer we cannot vouch for.
        product.installer.status = ProductStatus::DownloadError;
        return;
    }
    product.installer.status = ProductStatus::InstallerAvailable;
    EventSource<DownloadProgressEvent>::Notify(DownloadProgressEvent{key.key, key.type, 100.0, true, false});
    // The refresh runs only when the description's link differs from the link the installer just
    // downloaded.
    if (product.description.permalink != product.installer.installerUrl)
        RefreshProduct(key); // the server announced another file meanwhile
}

bool UpdateManager::RecordDownloadedFiles(ProductInfo& product)
{
    Installer& installer = product.installer;
    const BackgroundDownloader& downloader = *product.downloader;
    // Downloaded code is only ever offered for installation when it was verified.
    const bool componentWise = UsesComponents(installer);
    // Without an expected checksum, no confirmation is written. The caller then sets DownloadError
    // instead of InstallerAvailable.
    if (!HasExpectedChecksums(installer))
    {
        CLog::instance().log(channel, LogLevel::Error, "No expected checksum for the download of ",
                             product.description.name, ": it will not be installed");
        return false;
    }
    try
    {
        if (componentWise)
        {
            // The downloader's items are matched by position to the entries still in UpdateNeeded.
            // Each matched entry becomes InstallerAvailable, and the loop stops when the items run
            // out.
            std::size_t i = 0;
            for (ComponentEntry& entry : installer.components)
            {
                if (entry.state != ProductStatus::UpdateNeeded)
                    continue;
                if (i >= downloader.items.size())
                    break;
                WriteConfirmation(installer, downloader.itemChecksums[i], downloader.itemExtensions[i],
                                  downloader.items[i].destination);
                entry.state = ProductStatus::InstallerAvailable;
                ++i;
            }
        }
        else
        {
            WriteConfirmation(installer, downloader.singleChecksum, downloader.singleExtension,
                              installer.installerFile.string());
        }
        return true;
    }
    catch (const std::exception& e)
    {
        CLog::instance().log(channel, LogLevel::Error, "Failed to write the confirmation of the download of ",
                             product.description.name, ": ", e.what());
        return false;
    }
}

// Finished jobs are drained one by one. A null job, or one whose product is no longer known, ends
// the drain, and any results left stay for the next call.
void UpdateManager::ProcessCompletedInstallers()
{
    InstallThread& thread = InstallThread::instance();
    Installer* job = nullptr;
    while (thread.PopResult(job))
    {
        if (!job)
            return;
        const ProductStatus status = job->status.load();
        const bool uninstall = status == ProductStatus::UninstallComplete;
        const ProductKey key = job->key;
        ProductInfo* found = FindProductOrLog(key, LogLevel::Error, " Could not find product information for ",
                                              " to process completed installer");
        if (!found)
            return;
        ProductInfo& product = *found;
        CLog::instance().log(channel, LogLevel::Notice, uninstall ? "Uninstallation of" : "Installation of ",
                             product.description.name,
                             (uninstall ? job->uninstallerFile : job->installerFile).string(),
                             " complete with status ", StatusText(status));
        EventSource<ProductChangedEvent>::Notify(ProductChangedEvent{key.key, key.type});
        // RefreshProduct recalculates the status that the success test below reads.
        RefreshProduct(key);

        if (const auto it = products.find(key); it != products.end())
        {
            const bool upToDate = it->second.installer.status.load() == ProductStatus::UpToDate;
            // An install succeeds when the product is now UpToDate. An uninstall succeeds when it
            // is no longer UpToDate.
            const bool success = uninstall ? !upToDate : upToDate;
            EventSource<InstallFinishedEvent>::Notify(InstallFinishedEvent{key.key, key.type, success, uninstall});
            CLog::instance().log(channel, LogLevel::Notice, "Install of product '", key.type, "/", key.key, "' ",
                                 success ? "succeeded" : "failed or was cancelled");
        }
        else
        {
            CLog::instance().log(channel, LogLevel::Error, "Product '", key.key, "' disapeared after install.");
            EventSource<InstallFinishedEvent>::Notify(InstallFinishedEvent{key.key, key.type, false, uninstall});
        }
    }
}
} // namespace Norvale::UpdateManager
