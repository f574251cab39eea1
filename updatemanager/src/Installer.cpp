/*
 * Derives a product's install status from its packed versions and from the files on disk, and
 * formats status changes and product data for logs. Init stores the download data and resets the
 * status to Unknown before calling UpdateStatus. UpdateStatus compares the versions first. It then
 * checks either the single installer file or each component still waiting for download, looking at
 * the file, its confirmation file and its checksum. The result is UpdateNeeded, InstallerAvailable
 * or DownloadPaused, or a DownloadInterrupted status is kept. HasExpectedChecksums applies the
 * same checksum requirement on its own.
 */
#include "Installer.h"

#include "ConfirmationFile.h"
#include "FileHelpers.h"
#include "ProductDescription.h"

#include <boost/filesystem/operations.hpp>

namespace Norvale::UpdateManager
{
namespace fs = boost::filesystem;

namespace
{
// Filesystem errors are only logged, and the check goes on with the present and confirmed flags as
// they stood when the call threw.
void warnFileCheckFailed(const std::exception& error)
{
    logTo("update_manager", LogLevel::Warning, "Failed to check file existence. (", error.what(), ")");
}

// Only entries that RefreshComponentState leaves at UpdateNeeded have their files counted,
// confirmed and verified.
bool isWaitingForDownload(const ComponentEntry& entry)
{
    return entry.state == ProductStatus::UpdateNeeded;
}
} // namespace

void Installer::Init(const ProductKey& productKey, const std::string& url, const std::string& checksum,
                     const fs::path& installerPath, const fs::path& uninstallerPath,
                     const std::string& installedVersion, const std::string& latestVersion)
{
    key = productKey;
    installerUrl = url;
    expectedChecksum = checksum;
    installerFile = installerPath;
    uninstallerFile = uninstallerPath;
    // Resetting to Unknown first keeps an earlier InstallError or DownloadInProgress from making
    // UpdateStatus return early during initialisation.
    status = ProductStatus::Unknown;
    downloadedBytes = 0;
    UpdateStatus(installedVersion, latestVersion);
    initialised = true;
}

void Installer::UpdateStatus(const std::string& installedVersion, const std::string& latestVersion)
{
    // An install error returns before downloadedBytes is cleared, so the error keeps its byte
    // count as well.
    if (status == ProductStatus::InstallError)
        return;
    downloadedBytes = 0;
    // A running download keeps its status, but its byte count has already been zeroed above.
    if (status == ProductStatus::DownloadInProgress)
        return;

    const std::uint64_t latest = PackVersion(latestVersion);
    const std::uint64_t installed = PackVersion(installedVersion);
    // PackVersion gives 0 for text it cannot use, for example "7" (one part) or "1.x", so an
    // unreadable latest version makes the status Unknown.
    if (latest == 0)
    {
        status = ProductStatus::Unknown;
        return;
    }
    if (installed >= latest)
    {
        status = ProductStatus::UpToDate;
        return;
    }

    const bool componentWise = UsesComponents(*this);
    bool present = false;
    bool confirmed = false;
    if (!componentWise)
    {
        try
        {
            present = fs::exists(installerFile);
            confirmed = present && fs::exists(ConfirmationPath(installerFile.string()));
        }
        catch (const std::exception& error)
        {
            warnFileCheckFailed(error);
        }
    }
    else
    {
        // Starts true, and any waiting file without its confirmation file clears it. When no
        // waiting file exists, present stays false and the product becomes UpdateNeeded below.
        confirmed = true;
        for (auto& entry : components)
        {
            RefreshComponentState(*this, entry);
            if (!isWaitingForDownload(entry))
                continue;
            try
            {
                if (!fs::exists(entry.file))
                    continue;
                present = true;
                // Only waiting component files that exist add their sizes to the total.
                downloadedBytes += FileSizeOrZero(entry.file.string());
                if (!fs::exists(ConfirmationPath(entry.file.string())))
                    confirmed = false;
            }
            catch (const std::exception& error)
            {
                warnFileCheckFailed(error);
            }
        }
    }

    if (!present)
    {
        downloadedBytes = 0;
        status = ProductStatus::UpdateNeeded;
        return;
    }

    if (confirmed)
    {
        // A file that came without an expected checksum was never checked
        // against one, so it is not offered for installation.
        bool verified = true;
        if (!componentWise)
        {
            const std::string path = installerFile.string();
            // The single installer counts as verified only with a non-empty expected checksum and
            // a confirmation that VerifyConfirmation accepts.
            verified = !expectedChecksum.empty() && VerifyConfirmation(path, ConfirmationPath(path).string());
        }
        else
        {
            for (auto& entry : components)
            {
                if (!isWaitingForDownload(entry))
                    continue;
                const std::string path = entry.file.string();
                // Each verified component is marked InstallerAvailable on its own, even when
                // another one fails, so later calls no longer treat it as waiting.
                if (!entry.checksum.empty() && VerifyConfirmation(path, ConfirmationPath(path).string()))
                    entry.state = ProductStatus::InstallerAvailable;
                else
                    verified = false;
            }
        }
        if (verified)
        {
            status = ProductStatus::InstallerAvailable;
            return;
        }
    }

    // Reached when the files are present but unconfirmed or unverified. A single installer reports
    // its current file size as the downloaded amount.
    if (!componentWise)
    {
        downloadedBytes = FileSizeOrZero(installerFile.string());
    }
    else
    {
        for (const auto& entry : components)
        {
            const ProductStatus state = entry.state;
            // Any component in a state other than these three, such as one set by
            // RefreshComponentState, sends the whole product back to UpdateNeeded.
            if (state != ProductStatus::UpToDate && state != ProductStatus::UpdateNeeded
                && state != ProductStatus::InstallerAvailable)
            {
                status = ProductStatus::UpdateNeeded;
                return;
            }
        }
    }
    // An interrupted download keeps that status; any other partial download becomes
    // DownloadPaused.
    if (status != ProductStatus::DownloadInterrupted)
        status = ProductStatus::DownloadPaused;
}

bool HasExpectedChecksums(const Installer& installer)
{
    if (!UsesComponents(installer))
        return !installer.expectedChecksum.empty();
    // Only entries in UpdateNeeded or InstallerAvailable need a checksum; entries in other states
    // are ignored, and an empty component list gives true.
    for (const auto& entry : installer.components)
    {
        const bool downloaded = entry.state == ProductStatus::UpdateNeeded
            || entry.state == ProductStatus::InstallerAvailable;
        if (downloaded && entry.checksum.empty())
            return false;
    }
    return true;
}

std::string StatusSwitchText(const ProductKey& key, ProductStatus from, ProductStatus to)
{
    return "State for product " + key.key + " (" + key.type + ") switch from " + StatusText(from) + " to "
        + StatusText(to);
}

std::string ProductDataText(const ProductDescription& description, const Installer& installer)
{
    return "Data for " + description.name + ":"
        + "\n  URL:            " + description.permalink
        + "\n  SKU:            " + description.key
        + "\n  Type:           " + description.type
        + "\n  Local version:  " + description.localVersion
        + "\n  Latest Version: " + description.latestVersion
        + "\n  Installer File: " + installer.installerFile.string()
        + "\n  Status:         " + StatusText(installer.status);
}
} // namespace Norvale::UpdateManager
