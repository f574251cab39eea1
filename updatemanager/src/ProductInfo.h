#pragma once
// The engine's record for one product: its description, the installer object the
// install thread works on, and its downloader (shared with the transfer task).

#include "BackgroundDownloader.h"
#include "Installer.h"
#include "ProductDescription.h"

#include <memory>

namespace Norvale::UpdateManager
{
struct ProductInfo
{
    ProductDescription description;
    Installer installer;
    std::shared_ptr<BackgroundDownloader> downloader = std::make_shared<BackgroundDownloader>();
};
} // namespace Norvale::UpdateManager
