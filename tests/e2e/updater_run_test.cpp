// Whole runs of the updater program: a sample product starts it, the local
// resources server announces a release, the installer script records how it
// was run, and the product records how it was started again.

#include "UpdaterRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using E2e::UpdaterRun;

namespace
{
const std::vector<std::string> productArguments = {"first argument", "--flag", "x"};

std::vector<std::string> updaterArguments(const UpdaterRun& run, const std::string& sku = "sample")
{
    std::vector<std::string> arguments = {"--product-sku", sku, "--server", run.Server().BaseUrl(),
                                          "--affinity", "staging", "--", run.ProductScript().string()};
    arguments.insert(arguments.end(), productArguments.begin(), productArguments.end());
    return arguments;
}

bool waitFor(const std::function<bool()>& condition, int timeoutSeconds = 30)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The window is the 500 x 120 panel under a 46-pixel title bar, inside a 1-pixel border.
constexpr int border = 1;
constexpr int titleBar = 46;

// Points inside the two buttons (panel 70..180 and 320..430 by 65..95), in window coordinates,
// away from their text; the buttons' colour while the mouse is elsewhere.
struct Point
{
    int x, y;
};
constexpr Point launchInstaller{border + 80, border + titleBar + 70};
constexpr Point quit{border + 330, border + titleBar + 70};
const std::string buttonColour = "#47464D";
} // namespace

TEST(UpdaterRun, SuccessfulUpdateInstallsSilentlyCleansUpAndStartsTheProductAgain)
{
    UpdaterRun run;
    run.StartServer();
    // A slow transfer (pieces of 4 KB, 100 ms apart), so that the downloading
    // window can be photographed; the trailing "/setup.sh" names the downloaded file.
    run.ServeInstaller(0, ", \"permalink\": \"" + run.Server().Url("/sample/setup.sh?slow=100&piece=4096&as=/setup.sh") +
                              "\"");
    run.Start(updaterArguments(run));

    const auto window = run.FindWindow();
    ASSERT_TRUE(window.has_value()) << run.Output();
    const auto geometry = run.Geometry(*window);
    ASSERT_TRUE(geometry.has_value());
    EXPECT_EQ(geometry->width, 500 + 2 * border);
    EXPECT_EQ(geometry->height, 120 + titleBar + 2 * border);
    std::this_thread::sleep_for(std::chrono::milliseconds(700)); // about half of the transfer
    const std::string screenshot = run.Screenshot("e2e-downloading");

    const auto exitCode = run.Wait();
    ASSERT_TRUE(exitCode.has_value()) << run.Output();
    EXPECT_EQ(*exitCode, 0) << run.Output();

    EXPECT_EQ(E2e::readLines(run.InstallerRuns()), std::vector<std::string>{"/VERYSILENT /NORESTART"});
    EXPECT_FALSE(E2e::fs::exists(run.Downloads() / "setup.sh"));
    EXPECT_FALSE(E2e::fs::exists(run.Downloads() / "setup.sh.confirm"));
    // Exactly the original arguments: no added quotes and no "--disable-auto-update".
    EXPECT_EQ(E2e::readLines(run.ProductArguments()), productArguments);

    // The affinity travelled in its header with the resources request.
    bool affinitySent = false;
    for (const auto& request : run.Server().Requests())
        if (request.path.rfind("/api/resources/", 0) == 0)
            affinitySent = request.Header("Api-Affinity") == "staging";
    EXPECT_TRUE(affinitySent);
    std::cout << "downloading window: " << screenshot << "\n";
}

TEST(UpdaterRun, FailedDownloadStartsTheProductAgainWithAutoUpdateDisabled)
{
    UpdaterRun run;
    run.StartServer();
    // The announced checksum does not match the file: the download fails its check.
    run.ServeInstaller(0, ", \"checksum\": \"00000000000000000000000000000000\"");
    run.Start(updaterArguments(run));

    const auto exitCode = run.Wait();
    ASSERT_TRUE(exitCode.has_value()) << run.Output();
    EXPECT_EQ(*exitCode, 0) << run.Output();
    std::vector<std::string> expected = productArguments;
    expected.push_back("--disable-auto-update");
    EXPECT_EQ(E2e::readLines(run.ProductArguments()), expected);
    EXPECT_FALSE(E2e::fs::exists(run.InstallerRuns()));
}

TEST(UpdaterRun, FailedInstallationOffersTheInstallerAndQuitsWithoutRelaunch)
{
    UpdaterRun run;
    run.StartServer();
    run.ServeInstaller(1); // fails silently and interactively
    run.Start(updaterArguments(run));

    const auto window = run.FindWindow();
    ASSERT_TRUE(window.has_value()) << run.Output();
    // The silent run, then the interactive one, both failed; then the buttons appear.
    ASSERT_TRUE(waitFor([&] { return E2e::readLines(run.InstallerRuns()).size() == 2; }));
    EXPECT_EQ(E2e::readLines(run.InstallerRuns()), (std::vector<std::string>{"/VERYSILENT /NORESTART", ""}));
    ASSERT_TRUE(run.WaitForPixel(*window, launchInstaller.x, launchInstaller.y, buttonColour));
    ASSERT_TRUE(run.WaitForPixel(*window, quit.x, quit.y, buttonColour));
    const std::string screenshot = run.Screenshot("e2e-install-failed");

    // "Launch Installer" runs the installer interactively again; the window stays.
    ASSERT_TRUE(run.Click(*window, launchInstaller.x, launchInstaller.y));
    ASSERT_TRUE(waitFor([&] { return E2e::readLines(run.InstallerRuns()).size() == 3; }));
    EXPECT_EQ(E2e::readLines(run.InstallerRuns()).back(), "");
    EXPECT_FALSE(run.WaitForEnd(1));

    // Leaving the always-on-top state gives the window a new X window: find it again.
    const auto windowAfterLaunch = run.FindWindow();
    ASSERT_TRUE(windowAfterLaunch.has_value());
    ASSERT_TRUE(run.WaitForPixel(*windowAfterLaunch, quit.x, quit.y, buttonColour));
    const std::string screenshotAfterLaunch = run.Screenshot("e2e-after-launch-installer");

    // "Quit" ends the run; the product is not started again.
    ASSERT_TRUE(run.Click(*windowAfterLaunch, quit.x, quit.y));
    const auto exitCode = run.Wait();
    ASSERT_TRUE(exitCode.has_value()) << run.Output();
    EXPECT_EQ(*exitCode, 0) << run.Output();
    EXPECT_FALSE(E2e::fs::exists(run.ProductArguments()));
    std::cout << "install failed window: " << screenshot << "\nafter Launch Installer: " << screenshotAfterLaunch
              << "\n";
}

TEST(UpdaterRun, NothingToUpdateEndsWithOneBeforeAnyWindow)
{
    struct Case
    {
        const char* name;
        std::string sku;
        std::string extraMembers;
    };
    const Case cases[] = {
        {"product unknown to the server", "other", ""},
        {"version that is no version", "sample", ", \"version\": \"latest\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UpdaterRun run;
        run.StartServer();
        run.ServeInstaller(0, c.extraMembers);
        run.Start(updaterArguments(run, c.sku));

        const auto exitCode = run.Wait();
        ASSERT_TRUE(exitCode.has_value()) << run.Output();
        EXPECT_EQ(*exitCode, 1) << run.Output();
        EXPECT_FALSE(E2e::fs::exists(run.ProductArguments()));
        EXPECT_FALSE(E2e::fs::exists(run.InstallerRuns()));
        EXPECT_TRUE(E2e::fs::is_empty(run.Downloads()));
    }
}

TEST(UpdaterRun, TitleBarCloseButtonQuitsAtOnceWithoutRelaunch)
{
    UpdaterRun run;
    run.StartServer();
    // A transfer slow enough to still be running when the cross is clicked.
    run.ServeInstaller(0, ", \"permalink\": \"" + run.Server().Url("/sample/setup.sh?slow=300&piece=4096&as=/setup.sh") +
                              "\"");
    run.Start(updaterArguments(run));

    const auto window = run.FindWindow();
    ASSERT_TRUE(window.has_value()) << run.Output();
    // Painted (the panel's background shows), so it takes clicks.
    ASSERT_TRUE(run.WaitForPixel(*window, border + 5, border + titleBar + 5, "#F7F7F7"));
    // The close button: 41 pixels wide, its right edge 10 pixels inside the title bar's.
    ASSERT_TRUE(run.Click(*window, border + 500 - 10 - 41 / 2, border + titleBar / 2));
    const auto exitCode = run.Wait(20);
    ASSERT_TRUE(exitCode.has_value()) << run.Output();
    EXPECT_EQ(*exitCode, 0) << run.Output();
    EXPECT_FALSE(E2e::fs::exists(run.ProductArguments()));
    EXPECT_FALSE(E2e::fs::exists(run.InstallerRuns()));
}
