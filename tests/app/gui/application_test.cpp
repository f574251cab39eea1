// The application object between the toolkit and the relaunch: after
// initialise the updater's look is every component's default, and shutdown
// hands the window's flags to the relaunch.

#include "ui/JuceTestSupport.h"

#include "common/ScratchFolder.h"
#include "common/TestServer.h"

#include "app/Relaunch.h"
#include "platform/CommandLine.h"
#include "app/JUCEUpdaterApplication.h"
#include "ui/UpdaterLookAndFeel.h"

#include <boost/filesystem.hpp>

#include <fstream>

using Norvale::Updater::JUCEUpdaterApplication;
namespace fs = boost::filesystem;

TEST(JUCEUpdaterApplication, InitialiseInstallsTheLookAndShutdownAsksForARelaunchWithoutSuccess)
{
    // The scratch folder holds the served files and the redirected download and data folders, and
    // it is removed together with the test.
    const testkit::ScratchFolder scratch{"updater-application"};
    const fs::path& folder = scratch.path();
    fs::create_directories(folder / "served" / "sample");
    ::setenv("UPDATER_DOWNLOADS_DIR", (folder / "Downloads").c_str(), 1);
    ::setenv("UPDATER_PROGRAMDATA_DIR", (folder / "ProgramData").c_str(), 1);
    // A transfer slow enough to be still running at shutdown.
    std::ofstream((folder / "served" / "sample" / "setup.sh").string()) << "#!/bin/sh\n" << std::string(65536, '#');
    // The server must be running before resources.json is written, since the product's permalink
    // embeds the server's URL.
    Norvale::Testing::TestServer server((folder / "served").string());
    // A one-product list for the SKU passed below, pointing at the slowed download.
    std::ofstream((folder / "served" / "resources.json").string())
        << "{\"products\": [{\"product_sku\": \"sample\", \"version\": \"2.0\", \"file\": \"sample/setup.sh\", "
           "\"resources_site_link\": \"https://www.norvale.example/sample\", \"permalink\": \""
        << server.Url("/sample/setup.sh?slow=500&piece=1024&as=/setup.sh") << "\"}]}";

    const std::string serverUrl = server.BaseUrl();
    const char* const argv[] = {"updater", "--product-sku", "sample", "--server", serverUrl.c_str(),
                                "--", "/opt/Sample Product/sample", "--mode"};
    // Eight arguments: the program name, the options and the two relaunch words after "--".
    Norvale::Platform::setProcessArguments(8, argv);

    {
        // The inner block ends the application's lifetime before the relaunch state is checked.
        JUCEUpdaterApplication application;
        EXPECT_EQ(application.getApplicationName(), "Updater");
        EXPECT_EQ(application.getApplicationVersion(), "2.8.1.2731");
        EXPECT_TRUE(application.moreThanOneInstanceAllowed());

        application.initialise("ignored");
        // initialise must make the updater's look the process default.
        auto* look = dynamic_cast<Norvale::Updater::UpdaterLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel());
        ASSERT_NE(look, nullptr);
        EXPECT_EQ(look->findColour(juce::ProgressBar::foregroundColourId), juce::Colour(0xFF00BCFA));
        double progress = 0.0;
        // A component created afterwards picks up that default without being told to.
        juce::ProgressBar bar(progress);
        EXPECT_EQ(&bar.getLookAndFeel(), look);

        // Quit during the download: nothing succeeded, nothing asked for a relaunch.
        application.shutdown();
        // After shutdown the default look is no longer the updater's.
        EXPECT_EQ(dynamic_cast<Norvale::Updater::UpdaterLookAndFeel*>(&juce::LookAndFeel::getDefaultLookAndFeel()),
                  nullptr);
    }
    // The window never asked for a relaunch, so the flag stays false, yet the relaunch words are
    // kept with the failed-update word added after them.
    EXPECT_FALSE(Norvale::Updater::relaunchFlag);
    EXPECT_EQ(Norvale::Updater::relaunchArguments,
              (std::vector<std::string>{"\"/opt/Sample Product/sample\"", "\"--mode\"", "--disable-auto-update"}));
}
