#pragma once
// The update engine: registers products, asks the resources server for their
// latest release, drives their downloads and installations and raises events.
// Every operation runs on the thread that owns the engine (the GUI message thread).

#include "EventSource.h"
#include "ProductInfo.h"
#include "ProductKey.h"
#include "scanner/Scanner.h"
#include "support/CLog.h"
#include "support/SSLContextInitializer.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Norvale::UpdateManager
{
class UpdateManager : public EventSource<ProductListChangedEvent>,
                      public EventSource<ProductChangedEvent>,
                      public EventSource<DownloadProgressEvent>,
                      public EventSource<InstallFinishedEvent>,
                      public Poco::Norvale::SSLContextInitializer
{
public:
    using ProductMap = std::map<ProductKey, ProductInfo>;

    // LaunchDownload option: stop and delete any earlier download first.
    static constexpr std::uint32_t restart = 1;

    UpdateManager(const std::string& scannerFile, const std::string& serverUrl,
                  const std::map<std::string, std::string>& requestHeaders);
    ~UpdateManager() override;
    UpdateManager(const UpdateManager&) = delete;
    UpdateManager& operator=(const UpdateManager&) = delete;

    // Products (lifecycle and local data).
    void AddProduct(const LocalProductData& definition);
    bool RefreshProduct(const ProductKey& key);
    void ProcessProductInfo(const std::vector<LocalProductData>& definitions);
    void ProcessLocalData(ProductMap::iterator first, ProductMap::iterator last);
    void LoadComponentRecords(ProductInfo& product);
    // The file in the download folder named after the URL's last segment; empty
    // when that segment is not a plain file name.
    boost::filesystem::path DownloadPathFor(const std::string& url) const;
    ProductInfo& GetProduct(const ProductKey& key);

    // Downloads, polling and installation.
    bool LaunchDownload(const ProductKey& key, std::uint32_t options, const std::string& kind,
                        const std::string& name);
    bool StopDownload(const ProductKey& key);
    bool CancelDownload(const ProductKey& key);
    bool LaunchInstaller(const ProductKey& key, bool silent, const std::string& arguments,
                         const std::string& extractFolder, const std::string& componentFilter);
    void Poll();
    void ProcessCompletedInstallers();

    const ProductMap& Products() const { return products; }

    Scanner scanner;
    std::string serverUrl;
    std::map<std::string, std::string> requestHeaders;

private:
    // The product under key; null, with the log line before + key + after, when there is none.
    ProductInfo* FindProductOrLog(const ProductKey& key, LogLevel level, const char* before, const char* after);
    void PollProduct(ProductInfo& product);
    void OnDownloadDone(ProductInfo& product);
    bool RecordDownloadedFiles(ProductInfo& product);
    bool DeleteDownloadedFiles(ProductInfo& product);
    boost::filesystem::path UninstallerPathOf(const ProductDescription& description) const;

    ProductMap products;
    std::string scannerFile;
    bool fetchDescriptions = true;
    bool defaultSilent = false;
    std::string platformName = "windows";
    boost::filesystem::path downloadFolder;
};
} // namespace Norvale::UpdateManager
