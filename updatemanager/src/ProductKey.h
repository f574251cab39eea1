#pragma once
// The identity of a product, and the product status with its words.

#include <cstdint>
#include <string>
#include <tuple>

namespace Norvale::UpdateManager
{
struct ProductKey
{
    std::string key;  // the product identifier (the SKU in this system)
    std::string type; // "soft", "firmware" or "manual"

    friend bool operator<(const ProductKey& a, const ProductKey& b)
    {
        return std::tie(a.key, a.type) < std::tie(b.key, b.type);
    }
    friend bool operator==(const ProductKey& a, const ProductKey& b) = default;
};

enum class ProductStatus : std::uint32_t
{
    Unknown = 0,
    UpToDate = 1,
    UpdateNeeded = 2,
    WaitingForOtherDownloads = 3,
    DownloadInProgress = 4,
    DownloadPaused = 5,
    DownloadInterrupted = 6,
    DownloadError = 7,
    InstallerAvailable = 8,
    InstallerStart = 9,
    InstallInProgress = 10,
    InstallComplete = 11,
    InstallError = 12,
    UninstallerStart = 13,
    UninstallInProgress = 14,
    UninstallComplete = 15,
    Error = 16,
};

// The status word used in log lines and the data dump; "<error state unknown>" from 17 on.
std::string StatusText(ProductStatus status);
} // namespace Norvale::UpdateManager
