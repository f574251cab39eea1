// The engine's bookkeeping: registration, events, download paths, install records,
// and what its download and install operations accept.

#include "ConfirmationFile.h"
#include "UpdateManager.h"
#include "support/CException.h"

#include "common/CapturedLog.h"
#include "common/InstallTestFiles.h"
#include "common/ServedFiles.h"
#include "common/TestServer.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <thread>

using namespace Norvale::UpdateManager;
using namespace Norvale::Testing;
using namespace InstallTestFiles;
namespace fs = boost::filesystem;

namespace
{
const ProductKey productKey{"ABC", "soft"};

template <typename Event>
struct Recorder : IEventListener<Event>
{
    std::vector<std::string> seen;
    std::vector<std::string>* shared = nullptr;
    std::string label;
    void OnEvent(const Event&) override
    {
        seen.push_back(label);
        if (shared)
            shared->push_back(label);
    }
};

class UpdateManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(downloads);
        setenv("UPDATER_DOWNLOADS_DIR", downloads.c_str(), 1);
        setenv("UPDATER_PROGRAMDATA_DIR", (scratch / "ProgramData").c_str(), 1);
        served.Add("ABC/Setup_1.2.exe", std::string(100'000, 'i'));
    }

    // The catalogue: product ABC at `version`, with extra JSON members.
    void Publish(const std::string& version, const std::string& extra = "")
    {
        served.Add("resources.json", R"({"products": [{"product_sku": "ABC", "name": "Abc", "version": ")" +
                                         version + R"(", "file": "ABC/Setup_1.2.exe",
                                         "resources_site_link": "https://x.example")" +
                                         extra + "}]}");
    }

    std::unique_ptr<UpdateManager> MakeEngine()
    {
        return std::make_unique<UpdateManager>("", server.BaseUrl(), std::map<std::string, std::string>{});
    }

    static LocalProductData Definition(const std::string& localVersion = "0.0")
    {
        LocalProductData d;
        d.key = productKey.key;
        d.type = productKey.type;
        d.name = "Abc";
        d.localVersion = localVersion;
        return d;
    }

    ScratchFolder scratch{"update-manager"};
    fs::path downloads = scratch / "Downloads";
    ServedFiles served;
    TestServer server{served.Folder()};
};
} // namespace

TEST_F(UpdateManagerTest, FirstRegistrationRaisesOneProductEventThenTheListEvent)
{
    Publish("2.0");
    auto engine = MakeEngine();
    std::vector<std::string> order;
    Recorder<ProductChangedEvent> changed;
    Recorder<ProductListChangedEvent> list;
    changed.label = "product";
    list.label = "list";
    changed.shared = list.shared = &order;
    engine->EventSource<ProductChangedEvent>::AddListener(&changed);
    engine->EventSource<ProductListChangedEvent>::AddListener(&list);

    engine->AddProduct(Definition());
    EXPECT_EQ(order, (std::vector<std::string>{"product", "list"}));

    // A second registration updates the definition without a second Init or product event.
    LocalProductData renamed = Definition();
    renamed.name = "Renamed";
    engine->AddProduct(renamed);
    EXPECT_EQ(order, (std::vector<std::string>{"product", "list", "list"}));
    EXPECT_EQ(engine->Products().size(), 1u);
    EXPECT_EQ(engine->GetProduct(productKey).description.name, "Renamed");
    EXPECT_EQ(engine->GetProduct(productKey).installer.status.load(), ProductStatus::UpdateNeeded);

    engine->EventSource<ProductChangedEvent>::RemoveListener(&changed);
    engine->EventSource<ProductListChangedEvent>::RemoveListener(&list);
}

TEST_F(UpdateManagerTest, UnknownProductsAreReportedNotThrownExceptByGetProduct)
{
    Publish("2.0");
    auto engine = MakeEngine();
    const ProductKey unknown{"nope", "soft"};
    EXPECT_FALSE(engine->RefreshProduct(unknown));
    EXPECT_FALSE(engine->LaunchDownload(unknown, UpdateManager::restart, "", ""));
    EXPECT_FALSE(engine->StopDownload(unknown));
    EXPECT_FALSE(engine->CancelDownload(unknown));
    EXPECT_FALSE(engine->LaunchInstaller(unknown, true, "", "", ""));
    try
    {
        engine->GetProduct(unknown);
        FAIL() << "no exception";
    }
    catch (const std::out_of_range& e)
    {
        EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
    EXPECT_TRUE(engine->Products().empty());
}

TEST_F(UpdateManagerTest, DownloadPathIsAPlainFileInTheDownloadFolderOrNothing)
{
    auto engine = MakeEngine();
    struct Case
    {
        std::string url;
        fs::path expected;
    } cases[] = {
        {"https://h.example/a/Setup_1.2.exe", downloads / "Setup_1.2.exe"},
        {"Setup.exe", downloads / "Setup.exe"},
        {"https://h.example/get?file=a.exe", downloads / "get?file=a.exe"},
        {"", {}},
        {"https://h.example/dir/", {}},
        {"https://h.example/dir/.", {}},
        {"https://h.example/dir/..", {}},
        {"https://h.example/dir/..\\..\\etc", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine->DownloadPathFor(c.url), c.expected) << c.url;
}

TEST_F(UpdateManagerTest, InstallRecordSecondLineIsTheInstalledHash)
{
    Publish("2.0", R"(, "components": [{"file": "ABC/Setup_1.2.exe", "name": "core", "kind": "core", "hash": "B"}])");
    const fs::path record = scratch / "ProgramData" / "Norvale" / "Shared" / "Install" / "core.info";
    fs::create_directories(record.parent_path());
    writeFile(record, "A\r\nB\r\n");
    auto engine = MakeEngine();
    engine->AddProduct(Definition());
    const auto& components = engine->GetProduct(productKey).installer.components;
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].installedHash, "B");
    EXPECT_EQ(components[0].state, ProductStatus::UpToDate);
}

TEST_F(UpdateManagerTest, LaunchDownloadRefusesStatusesWithNothingToFetch)
{
    Publish("2.0");
    auto engine = MakeEngine();
    engine->AddProduct(Definition("2.0.0.0"));
    testkit::CapturedLog log;
    ASSERT_EQ(engine->GetProduct(productKey).installer.status.load(), ProductStatus::UpToDate);
    EXPECT_FALSE(engine->LaunchDownload(productKey, 0, "", ""));
    EXPECT_EQ(log.count(" Attempt to launch download for Abc (soft/ABC) but status is up-to-date"), 1u);
    EXPECT_FALSE(engine->LaunchInstaller(productKey, true, "", "", ""));
    EXPECT_TRUE(log.contains("Attempt to launch installer for Abc (ABC) but installer is not available."));

    // With restart a download starts anyway.
    EXPECT_TRUE(engine->LaunchDownload(productKey, UpdateManager::restart, "", ""));
    EXPECT_EQ(engine->GetProduct(productKey).installer.status.load(), ProductStatus::DownloadInProgress);
    EXPECT_FALSE(engine->LaunchDownload(productKey, 0, "", ""));
    engine->StopDownload(productKey);
}

TEST_F(UpdateManagerTest, APausedDownloadResumesFromTheBytesOnDisk)
{
    Publish("2.0");
    writeFile(downloads / "Setup_1.2.exe", std::string(50'000, 'i'));
    auto engine = MakeEngine();
    engine->AddProduct(Definition());
    ProductInfo& product = engine->GetProduct(productKey);
    ASSERT_EQ(product.installer.status.load(), ProductStatus::DownloadPaused);
    EXPECT_EQ(product.installer.downloadedBytes, 50'000);

    server.ClearRequests();
    ASSERT_TRUE(engine->LaunchDownload(productKey, 0, "", ""));
    for (int i = 0; i < 200 && product.installer.status.load() == ProductStatus::DownloadInProgress; ++i)
    {
        engine->Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(product.installer.status.load(), ProductStatus::InstallerAvailable);
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().Header("Range"), "bytes=17232-");
    EXPECT_TRUE(fs::exists(ConfirmationPath((downloads / "Setup_1.2.exe").string())));
}

TEST_F(UpdateManagerTest, ComponentItemsShareTheBytesAlreadyDownloaded)
{
    served.Add("ABC/a.bin", std::string(100, 'a'));
    served.Add("ABC/b.bin", std::string(200, 'b'));
    served.Add("ABC/c.bin", std::string(300, 'c'));
    Publish("2.0", R"(, "components": [
        {"file": "ABC/a.bin", "name": "a", "kind": "a", "hash": "force"},
        {"file": "ABC/b.bin", "name": "b", "kind": "b", "hash": "hb"},
        {"file": "ABC/c.bin", "name": "c", "kind": "c", "hash": "hc"}])");
    writeFile(downloads / "a.bin", std::string(100, 'a'));
    writeFile(downloads / "b.bin", std::string(150, 'b'));
    auto engine = MakeEngine();
    engine->AddProduct(Definition());
    ProductInfo& product = engine->GetProduct(productKey);
    ASSERT_TRUE(engine->LaunchDownload(productKey, 0, "", ""));
    engine->StopDownload(productKey);
    const auto& items = product.downloader->items;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].present, 100);
    EXPECT_EQ(items[1].present, 150);
    EXPECT_EQ(items[2].present, 0);
}

TEST_F(UpdateManagerTest, InstallerLaunchTakesItsSettingsAndCompleteRepeatsItsEvent)
{
    Publish("2.0", R"(, "checksum": "")");
    auto engine = MakeEngine();
    LocalProductData definition = Definition();
    definition.launchDefault = "/opt/abc";
    engine->AddProduct(definition);
    Installer& installer = engine->GetProduct(productKey).installer;
    installer.status = ProductStatus::InstallError;
    ASSERT_TRUE(engine->LaunchInstaller(productKey, false, "/DIR=x", "", "core"));
    EXPECT_EQ(installer.status.load(), ProductStatus::InstallerStart);
    EXPECT_EQ(installer.extractFolder, "/opt/abc");
    EXPECT_EQ(installer.installerArguments, "/DIR=x");
    EXPECT_EQ(installer.componentFilter, "core");
    EXPECT_FALSE(installer.silent);

    Recorder<ProductChangedEvent> changed;
    engine->EventSource<ProductChangedEvent>::AddListener(&changed);
    installer.status = ProductStatus::InstallComplete;
    for (int i = 0; i < 3; ++i)
        engine->Poll();
    EXPECT_EQ(changed.seen.size(), 3u);
    engine->EventSource<ProductChangedEvent>::RemoveListener(&changed);
}

TEST_F(UpdateManagerTest, StoppingAnInterruptedDownloadPausesIt)
{
    Publish("2.0");
    auto engine = MakeEngine();
    engine->AddProduct(Definition());
    Installer& installer = engine->GetProduct(productKey).installer;
    installer.status = ProductStatus::DownloadInterrupted;
    EXPECT_TRUE(engine->StopDownload(productKey));
    EXPECT_EQ(installer.status.load(), ProductStatus::DownloadPaused);
}

TEST_F(UpdateManagerTest, ARefreshTakesTheScannerDefinitionWhenTheFileDefinesTheProduct)
{
    Publish("2.0");
    const fs::path versionFile = scratch / "abc-version.json";
    writeFile(versionFile, R"({"version": "2.0.0.0"})");
    const fs::path scannerFile = scratch / "scanner.json";
    writeFile(scannerFile, R"({"scanner": [{"sku": "ABC", "name": "Abc", "rules": [{"json": ")" + versionFile.string() +
                               R"("}]}]})");
    auto engine = std::make_unique<UpdateManager>(scannerFile.string(), server.BaseUrl(),
                                                  std::map<std::string, std::string>{});
    engine->AddProduct(Definition("0.0"));
    ProductInfo& product = engine->GetProduct(productKey);
    EXPECT_EQ(product.installer.status.load(), ProductStatus::UpdateNeeded);

    ASSERT_TRUE(engine->RefreshProduct(productKey));
    EXPECT_EQ(product.description.localVersion, "2.0.0.0");
    EXPECT_EQ(product.installer.status.load(), ProductStatus::UpToDate);
}

TEST_F(UpdateManagerTest, AnUnknownMacroInTheScannerFileFailsTheConstruction)
{
    const fs::path scannerFile = scratch / "scanner.json";
    writeFile(scannerFile, R"({"scanner": [{"sku": "ABC", "name": "Abc", "macro": "missing"}]})");
    EXPECT_THROW(UpdateManager(scannerFile.string(), server.BaseUrl(), {}), Norvale::CException);
}
