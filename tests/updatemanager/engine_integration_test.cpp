// The engine alone, driven the way the window drives it (a 50 ms loop of Poll and
// ProcessCompletedInstallers, reacting to ProductChangedEvent), against the local
// resources server and real installer programs.

#include "ConfirmationFile.h"
#include "FileHelpers.h"
#include "UpdateManager.h"

#include "common/CapturedLog.h"
#include "common/InstallTestFiles.h"
#include "common/ServedFiles.h"
#include "common/TestServer.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

using namespace Norvale::UpdateManager;
using namespace Norvale::Testing;
using namespace InstallTestFiles;
namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

namespace
{
const ProductKey productKey{"ABC", "soft"};

// Reacts to status changes like the main window: asks for the silent installation
// once, relaunches a paused or interrupted download up to five times.
class WindowLikeDriver : public IEventListener<ProductChangedEvent>
{
public:
    explicit WindowLikeDriver(UpdateManager& engine_) : engine(engine_)
    {
        engine.EventSource<ProductChangedEvent>::AddListener(this);
    }
    ~WindowLikeDriver() override { engine.EventSource<ProductChangedEvent>::RemoveListener(this); }

    void OnEvent(const ProductChangedEvent& event) override
    {
        ++events;
        if (event.key != productKey.key)
            return;
        switch (engine.GetProduct(productKey).installer.status.load())
        {
        case ProductStatus::DownloadPaused:
        case ProductStatus::DownloadInterrupted:
            if (relaunches++ < 5)
                engine.LaunchDownload(productKey, 0, "", "");
            break;
        case ProductStatus::InstallerAvailable:
            if (!installerLaunched)
            {
                installerLaunched = true;
                if (beforeInstall)
                    beforeInstall();
                engine.LaunchInstaller(productKey, true, "", "", "");
            }
            break;
        case ProductStatus::InstallComplete:
            // As the window does: the downloaded files go, the run is over.
            if (!completed)
                engine.CancelDownload(productKey);
            completed = true;
            break;
        default:
            break;
        }
    }

    // Ticks until the product reaches one of the final statuses; returns it.
    ProductStatus RunUntilSettled(std::chrono::seconds limit = std::chrono::seconds(30))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
        {
            engine.Poll();
            engine.ProcessCompletedInstallers();
            if (completed)
                return ProductStatus::InstallComplete;
            const ProductStatus status = engine.GetProduct(productKey).installer.status.load();
            if (status == ProductStatus::InstallComplete || status == ProductStatus::InstallError ||
                status == ProductStatus::DownloadError || status == ProductStatus::Error ||
                (relaunches > 5 && (status == ProductStatus::DownloadPaused ||
                                    status == ProductStatus::DownloadInterrupted)))
                return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return engine.GetProduct(productKey).installer.status.load();
    }

    UpdateManager& engine;
    int events = 0;
    int relaunches = 0;
    bool installerLaunched = false;
    bool completed = false;
    std::function<void()> beforeInstall;
};

class EngineIntegrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(downloads);
        setenv("UPDATER_DOWNLOADS_DIR", downloads.c_str(), 1);
        setenv("UPDATER_PROGRAMDATA_DIR", (scratch / "ProgramData").c_str(), 1);
    }

    // A catalogue with one product ABC at version 2.0 whose installer is `file`.
    void PublishRelease(const std::string& file, const std::function<void(pt::ptree&)>& adjust = {})
    {
        pt::ptree product;
        product.put("product_sku", "ABC");
        product.put("name", "ABC");
        product.put("version", "2.0");
        product.put("file", file);
        product.put("resources_site_link", "https://products.example/abc");
        if (adjust)
            adjust(product);
        pt::ptree products, catalogue;
        products.push_back({"", product});
        catalogue.add_child("products", products);
        std::ostringstream json;
        pt::write_json(json, catalogue);
        served.Add("resources.json", json.str());
    }

    void AddInstaller(const std::string& name, const std::vector<int>& exitCodes,
                      const fs::path& log = {})
    {
        const fs::path script(served.PathOf(name));
        fs::create_directories(script.parent_path());
        writeRecordingInstaller(script, log.empty() ? runLog : log, exitCodes);
    }

    std::unique_ptr<UpdateManager> MakeEngine()
    {
        auto engine = std::make_unique<UpdateManager>("", server.BaseUrl(), std::map<std::string, std::string>{});
        LocalProductData definition;
        definition.key = productKey.key;
        definition.type = productKey.type;
        definition.name = productKey.key;
        definition.localVersion = "0.0";
        engine->AddProduct(definition);
        return engine;
    }

    std::vector<std::vector<std::string>> Runs() const { return recordedRuns(runLog); }

    ScratchFolder scratch{"engine-integration"};
    fs::path downloads = scratch / "Downloads";
    fs::path runLog = scratch / "runs.txt";
    ServedFiles served;
    TestServer server{served.Folder()};
};

const std::vector<std::string> silentRun{"/VERYSILENT", "/NORESTART"};
} // namespace

TEST_F(EngineIntegrationTest, TakesAProductFromItsDescriptionToACompletedInstallation)
{
    AddInstaller("ABC/setup.sh", {0});
    PublishRelease("ABC/setup.sh");
    auto engine = MakeEngine();
    WindowLikeDriver driver(*engine);

    ProductInfo& product = engine->GetProduct(productKey);
    EXPECT_EQ(product.description.latestVersion, "2.0");
    EXPECT_EQ(product.installer.installerFile, downloads / "setup.sh");
    ASSERT_EQ(product.installer.status.load(), ProductStatus::UpdateNeeded);

    ASSERT_TRUE(engine->LaunchDownload(productKey, UpdateManager::restart, "", ""));
    EXPECT_EQ(driver.RunUntilSettled(), ProductStatus::InstallComplete);

    EXPECT_EQ(Runs(), (std::vector<std::vector<std::string>>{silentRun}));
    EXPECT_GE(driver.events, 3);

    // Once the installation is complete the downloaded files are gone.
    const fs::path installer = downloads / "setup.sh";
    EXPECT_FALSE(fs::exists(installer));
    EXPECT_FALSE(fs::exists(ConfirmationPath(installer.string())));
}

TEST_F(EngineIntegrationTest, DownloadFailuresEndInDownloadErrorWithoutRunningAnything)
{
    struct Case
    {
        const char* label;
        std::function<void(pt::ptree&)> adjust;
    } cases[] = {
        {"checksum mismatch", [](pt::ptree& p) { p.put("checksum", std::string(32, '0')); }},
        {"error answer", [this](pt::ptree& p) { p.put("permalink", server.Url("/ABC/missing.sh")); }},
        {"link without a file name", [this](pt::ptree& p) { p.put("permalink", server.Url("/ABC/")); }},
        {"link ending in ..", [this](pt::ptree& p) { p.put("permalink", server.Url("/ABC/..")); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        fs::remove_all(downloads);
        fs::create_directories(downloads);
        const fs::path bystander = downloads / "keep.txt";
        writeFile(bystander, "not ours");
        AddInstaller("ABC/setup.sh", {0});
        PublishRelease("ABC/setup.sh", c.adjust);

        auto engine = MakeEngine();
        WindowLikeDriver driver(*engine);
        ASSERT_TRUE(engine->LaunchDownload(productKey, UpdateManager::restart, "", ""));
        EXPECT_EQ(driver.RunUntilSettled(), ProductStatus::DownloadError);
        EXPECT_TRUE(Runs().empty());
        EXPECT_TRUE(fs::exists(bystander));
        EXPECT_FALSE(fs::exists(downloads / "setup.sh.confirm"));
    }
}

TEST_F(EngineIntegrationTest, InstallerFailingSilentlyAndInteractivelyEndsInInstallError)
{
    AddInstaller("ABC/setup.sh", {1, 2});
    PublishRelease("ABC/setup.sh");
    auto engine = MakeEngine();
    WindowLikeDriver driver(*engine);
    ASSERT_TRUE(engine->LaunchDownload(productKey, UpdateManager::restart, "", ""));
    EXPECT_EQ(driver.RunUntilSettled(), ProductStatus::InstallError);
    EXPECT_EQ(Runs(), (std::vector<std::vector<std::string>>{silentRun, {}}));

    // InstallError survives later polls; a new interactive launch runs the installer again.
    for (int i = 0; i < 3; ++i)
        engine->Poll();
    EXPECT_EQ(engine->GetProduct(productKey).installer.status.load(), ProductStatus::InstallError);
    EXPECT_TRUE(engine->RefreshProduct(productKey));
    EXPECT_TRUE(engine->LaunchInstaller(productKey, false, "", "", ""));
    EXPECT_EQ(driver.RunUntilSettled(), ProductStatus::InstallError);
    EXPECT_EQ(Runs().size(), 3u);
}

TEST_F(EngineIntegrationTest, ADroppedConnectionIsResumedByTheRelaunchedDownload)
{
    const std::string body(200'000, 'x');
    AddInstaller("ABC/setup.sh", {0});
    // Pad the script with a comment so the body takes several dropped answers.
    writeFile(served.PathOf("ABC/setup.sh"),
                   readFile(served.PathOf("ABC/setup.sh")) + "\n# " + body + "\n");
    for (const bool reset : {false, true})
    {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        fs::remove_all(downloads);
        fs::create_directories(downloads);
        fs::remove(runLog);
        PublishRelease("ABC/setup.sh", [&](pt::ptree& p) {
            p.put("permalink", server.Url(std::string("/ABC/setup.sh?drop=100000") + (reset ? "&rst=1" : "")));
        });
        auto engine = MakeEngine();
        WindowLikeDriver driver(*engine);
        ASSERT_TRUE(engine->LaunchDownload(productKey, UpdateManager::restart, "", ""));
        EXPECT_EQ(driver.RunUntilSettled(), ProductStatus::InstallComplete);
        EXPECT_GE(driver.relaunches, 1);
        EXPECT_EQ(Runs().size(), 1u);
    }
}

TEST_F(EngineIntegrationTest, AnInstallerChangedAfterItsVerificationIsNeverRun)
{
    AddInstaller("ABC/setup.sh", {0});
    PublishRelease("ABC/setup.sh");
    auto engine = MakeEngine();
    WindowLikeDriver driver(*engine);
    const fs::path installer = downloads / "setup.sh";
    driver.beforeInstall = [&] {
        // Same size, other bytes: the confirmation still matches, the checksum does not.
        std::string content = readFile(installer.string());
        content[content.size() - 1] = content[content.size() - 1] == '\n' ? ' ' : '\n';
        writeFile(installer.string(), content);
    };
    ASSERT_TRUE(engine->LaunchDownload(productKey, UpdateManager::restart, "", ""));
    const int eventsBefore = driver.events;
    EXPECT_EQ(driver.RunUntilSettled(), ProductStatus::InstallError);
    EXPECT_GT(driver.events, eventsBefore);
    EXPECT_TRUE(Runs().empty());
    EXPECT_NE(engine->GetProduct(productKey).installer.message.find("Checksum failed "), std::string::npos);
}

TEST_F(EngineIntegrationTest, AConfirmationThatCannotBeWrittenFailsTheDownload)
{
    AddInstaller("ABC/setup.sh", {0});
    PublishRelease("ABC/setup.sh");
    // A folder where the confirmation file must go (not empty, so nothing removes it).
    fs::create_directories(downloads / "setup.sh.confirm");
    writeFile(downloads / "setup.sh.confirm" / "inside", "x");
    auto engine = MakeEngine();
    WindowLikeDriver driver(*engine);
    ASSERT_TRUE(engine->LaunchDownload(productKey, UpdateManager::restart, "", ""));
    EXPECT_EQ(driver.RunUntilSettled(), ProductStatus::DownloadError);
    EXPECT_TRUE(Runs().empty());
}

TEST_F(EngineIntegrationTest, AComponentWiseProductInstallsEveryComponent)
{
    AddInstaller("ABC/setup.sh", {0});
    AddInstaller("ABC/core.sh", {0}, scratch / "core.runs");
    AddInstaller("ABC/extra.sh", {0}, scratch / "extra.runs");
    PublishRelease("ABC/setup.sh", [](pt::ptree& p) {
        pt::ptree components;
        for (const char* kind : {"core", "extra"})
        {
            pt::ptree c;
            c.put("file", std::string("ABC/") + kind + ".sh");
            c.put("name", kind);
            c.put("kind", kind);
            c.put("hash", "force");
            c.put("version", "2.0");
            components.push_back({"", c});
        }
        p.add_child("components", components);
    });
    auto engine = MakeEngine();
    WindowLikeDriver driver(*engine);
    ASSERT_TRUE(engine->LaunchDownload(productKey, UpdateManager::restart, "", ""));
    EXPECT_EQ(driver.RunUntilSettled(), ProductStatus::InstallComplete);
    EXPECT_EQ(recordedRuns(scratch / "core.runs").size(), 1u);
    EXPECT_EQ(recordedRuns(scratch / "extra.runs").size(), 1u);
    EXPECT_TRUE(Runs().empty()); // the product's own installer is not used
    EXPECT_FALSE(fs::exists(downloads / "core.sh"));
}

TEST_F(EngineIntegrationTest, UnknownLatestVersionLeavesNothingToDownload)
{
    PublishRelease("ABC/setup.sh", [](pt::ptree& p) { p.put("version", "not-a-version"); });
    AddInstaller("ABC/setup.sh", {0});
    auto engine = MakeEngine();
    EXPECT_EQ(engine->GetProduct(productKey).installer.status.load(), ProductStatus::Unknown);
    EXPECT_THROW(engine->GetProduct(ProductKey{"nope", "soft"}), std::out_of_range);
}
