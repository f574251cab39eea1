// The main window against a real engine and the local resources server: what
// Start shows, the log window, the silent installation and its success flags,
// the five download retries, and the failed installation with its buttons.

#include "JuceTestSupport.h"

#include "common/ScratchFolder.h"
#include "common/TestServer.h"

#include "ui/UpdaterCloseButton.h"
#include "ui/UpdaterLookAndFeel.h"
#include "ui/UpdaterWindow.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>

using Norvale::Testing::TestServer;
using Norvale::Updater::UpdaterLookAndFeel;
using Norvale::Updater::UpdaterWindow;
namespace fs = boost::filesystem;

namespace
{
// Each test gets a scratch tree: "served" is the server's root, with the installer under sample/,
// and "Downloads" is where the engine saves it. Serve must be called before StartWindow, because
// the window is given the server's URL.
class UpdaterWindowTest : public ::testing::Test
{
protected:
    UpdaterWindowTest()
    {
        fs::create_directories(folder / "served" / "sample");
        fs::create_directories(folder / "Downloads");
        // This process's known folders: the engine reads them when it is made.
        ::setenv("UPDATER_DOWNLOADS_DIR", (folder / "Downloads").c_str(), 1);
        ::setenv("UPDATER_PROGRAMDATA_DIR", (folder / "ProgramData").c_str(), 1);
        lookAndFeel.setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFF00BCFA));
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    }

    ~UpdaterWindowTest() override
    {
        // The window goes first, while the default look-and-feel and the server it talks to still
        // exist.
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        server.reset();
    }

    // Serves an installer script that records its arguments and exits with exitCode.
    void Serve(int exitCode, const std::string& query = "", std::size_t padding = 0, int sleepSeconds = 0)
    {
        // A new server for each call, rooted at the served folder.
        server = std::make_unique<TestServer>((folder / "served").string());
        // The script appends its arguments to runs.txt as one line, sleeps, then exits with
        // exitCode. The '#' padding comes after exit and only makes the file larger.
        std::ofstream((folder / "served" / "sample" / "setup.sh").string())
            << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << (folder / "runs.txt").string() << "'\nsleep "
            << sleepSeconds << "\nexit " << exitCode << "\n"
            << std::string(padding, '#') << "\n";
        std::string permalink;
        if (!query.empty())
            permalink = ", \"permalink\": \"" + server->Url("/sample/setup.sh?" + query + "&as=/setup.sh") + "\"";
        std::ofstream((folder / "served" / "resources.json").string())
            << "{\"products\": [{\"product_sku\": \"sample\", \"version\": \"2.0\", \"file\": \"sample/setup.sh\", "
                 "\"resources_site_link\": \"https://www.norvale.example/sample\""
            << permalink << "}]}";
    }

    void StartWindow()
    {
        // "staging" is the value the affinity test expects in the resources request's header.
        window = std::make_unique<UpdaterWindow>("sample", server->BaseUrl(), "staging");
        window->Start();
    }

    // Runs the message loop until the condition holds (or the time is up).
    bool RunUntil(const std::function<bool()>& condition, int timeoutMilliseconds = 30000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Pumping in 20-ms slices lets timers and thread callbacks run between checks of the
            // condition.
            UiTest::pumpMessages(20);
        }
        return true;
    }

    // One line per installer run; a run with no arguments gives an empty line, and no runs (or no
    // file) give an empty vector.
    std::vector<std::string> InstallerRuns() const
    {
        std::vector<std::string> lines;
        std::ifstream in((folder / "runs.txt").string());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::size_t InstallerRequests() const
    {
        std::size_t count = 0;
        for (const auto& request : server->Requests())
            count += request.path == "/sample/setup.sh" ? 1 : 0;
        return count;
    }

    juce::String Message() const { return window->getPanel().messageLabel.getText(); }

    // Declared first, so it is destroyed after the server and window that use its folders.
    testkit::ScratchFolder scratch{"updater-window"}; // first made, last removed
    const fs::path folder = scratch.path();
    UpdaterLookAndFeel lookAndFeel;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<UpdaterWindow> window;
};
} // namespace

TEST_F(UpdaterWindowTest, StartShowsTheDownloadingWindowOnTop)
{
    // The 4096 bytes of padding make the file large enough that the progress passes 0.2 while the
    // download is still under way.
    Serve(0, "slow=100&piece=256", 4096);
    StartWindow();

    EXPECT_EQ(window->getName(), "Auto Update");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isAlwaysOnTop());
    EXPECT_FALSE(window->isUsingNativeTitleBar());
    EXPECT_EQ(window->getTitleBarHeight(), 46);
    EXPECT_EQ(window->getContentComponent(), &window->getPanel());
    // The panel sits inside a 1-px border below the 46-px title bar: 500 + 2 = 502 wide and 120 +
    // 46 + 2 = 168 high.
    EXPECT_EQ(window->getPanel().getBounds(), juce::Rectangle<int>(1, 47, 500, 120));
    EXPECT_EQ(window->getWidth(), 502);
    EXPECT_EQ(window->getHeight(), 168);
    EXPECT_EQ(window->findColour(juce::ResizableWindow::backgroundColourId), juce::Colour(0xFFF7F7F7));
    EXPECT_TRUE(window->isOpaque());
    EXPECT_TRUE(window->isTimerRunning());
    EXPECT_EQ(window->getTimerInterval(), 50);
    EXPECT_EQ(Message(), "Downloading latest version...");
    EXPECT_NE(dynamic_cast<Norvale::Updater::UpdaterCloseButton*>(window->getCloseButton()), nullptr);

    // The bar fills while the download runs.
    EXPECT_TRUE(RunUntil([&] { return window->getPanel().progressValue > 0.2; }));
    // The window must have a native peer on the desktop before its snapshot is taken.
    auto* peer = window->getPeer();
    ASSERT_NE(peer, nullptr);
    UiTest::saveSnapshot(window->createComponentSnapshot(window->getLocalBounds()), "window-downloading");

    const UpdaterWindow::SecondaryWindow& logWindow = window->getLogWindow();
    EXPECT_EQ(logWindow.getName(), "Log window");
    EXPECT_FALSE(logWindow.isVisible());
    EXPECT_TRUE(logWindow.isOnDesktop());
    EXPECT_EQ(logWindow.getBackgroundColour(), juce::Colour(0xFFFFFFFF));
    EXPECT_NE(logWindow.getCloseButton(), nullptr);
    EXPECT_NE(logWindow.getMinimiseButton(), nullptr);
    EXPECT_NE(logWindow.getMaximiseButton(), nullptr);
}

TEST_F(UpdaterWindowTest, SilentInstallationSucceedsAndAsksForTheRelaunch)
{
    Serve(0);
    StartWindow();
    ASSERT_TRUE(RunUntil([&] { return window->updateSucceeded; }));
    EXPECT_TRUE(window->relaunchRequested);
    // Exactly one run, with the silent arguments.
    EXPECT_EQ(InstallerRuns(), std::vector<std::string>{"/VERYSILENT /NORESTART"});
    // The downloaded installer and its confirmation file are gone.
    EXPECT_FALSE(fs::exists(folder / "Downloads" / "setup.sh"));
    EXPECT_FALSE(fs::exists(folder / "Downloads" / "setup.sh.confirm"));
    // The affinity header went with the resources request.
    bool affinitySent = false;
    // The flag is overwritten for each resources request, so only the last one decides.
    for (const auto& request : server->Requests())
        if (request.path.rfind("/api/resources/", 0) == 0)
            affinitySent = request.Header(UPDATER_AFFINITY_HEADER) == "staging";
    EXPECT_TRUE(affinitySent);
}

TEST_F(UpdaterWindowTest, RunningInstallerShowsAnEmptyBusyBar)
{
    // The two-second sleep keeps the installer running long enough to see the busy state.
    Serve(0, "", 0, 2);
    StartWindow();
    ASSERT_TRUE(RunUntil([&] { return Message() == "Install in progress..."; }));
    UiTest::pumpMessages(300); // the install thread has the job; its progress stays unknown
    EXPECT_EQ(Message(), "Install in progress...");
    // -1 is the busy value, which the progress bar draws as background only.
    EXPECT_EQ(window->getPanel().progressValue, -1.0);
    const juce::Image image = window->createComponentSnapshot(window->getLocalBounds());
    UiTest::saveSnapshot(image, "window-installing");
    // The busy bar is drawn empty: no fill colour anywhere in it (panel at 1, 47; bar at 25, 55).
    for (int x = 26; x < 26 + 450; x += 5)
        ASSERT_NE(image.getPixelAt(x, 47 + 55 + 20), juce::Colour(0xFF00BCFA)) << x;
    // Still false while the script sleeps; the wait below then lets it finish.
    EXPECT_FALSE(window->updateSucceeded);
    ASSERT_TRUE(RunUntil([&] { return window->updateSucceeded; }));
}

TEST_F(UpdaterWindowTest, InterruptedDownloadIsRelaunchedFiveTimesThenFails)
{
    // Every answer stops after 100 bytes: each retry resumes and is cut again.
    Serve(0, "drop=100", 2000);
    StartWindow();
    ASSERT_TRUE(RunUntil([&] { return window->relaunchRequested; }));
    EXPECT_FALSE(window->updateSucceeded);
    EXPECT_EQ(Message(), "Update failed.");
    EXPECT_EQ(window->getPanel().progressValue, 0.0);
    // One first transfer plus five relaunches gives 6 requests for the installer path.
    EXPECT_EQ(InstallerRequests(), 6u); // the first transfer and five relaunches
    // The download never completes, so the script never runs.
    EXPECT_TRUE(InstallerRuns().empty());
}

TEST_F(UpdaterWindowTest, FailedInstallationShowsTheButtonsAndLaunchesTheInstallerAgain)
{
    Serve(1);
    StartWindow();
    ASSERT_TRUE(RunUntil([&] { return window->getPanel().quitButton.isVisible(); }));
    const auto& panel = window->getPanel();
    EXPECT_EQ(Message(), "Install failed.");
    EXPECT_FALSE(panel.progressBar.isVisible());
    EXPECT_TRUE(panel.launchInstallerButton.isVisible());
    // The silent run fails with exit code 1, and a second run with no arguments follows before the
    // buttons appear.
    EXPECT_EQ(InstallerRuns(), (std::vector<std::string>{"/VERYSILENT /NORESTART", ""}));
    UiTest::saveSnapshot(window->createComponentSnapshot(window->getLocalBounds()), "window-install-failed");

    // "Launch Installer": an interactive run, and the window no longer on top.
    const_cast<juce::TextButton&>(panel.launchInstallerButton).triggerClick();
    // The button starts a third run, again with no arguments.
    ASSERT_TRUE(RunUntil([&] { return InstallerRuns().size() == 3; }));
    EXPECT_EQ(InstallerRuns().back(), "");
    EXPECT_FALSE(window->isAlwaysOnTop());
    UiTest::pumpMessages(200);
    EXPECT_EQ(Message(), "Install failed.");
    EXPECT_TRUE(panel.quitButton.isVisible());
    // After a failed interactive run, neither a relaunch nor a success is flagged.
    EXPECT_FALSE(window->relaunchRequested);
    EXPECT_FALSE(window->updateSucceeded);
}
