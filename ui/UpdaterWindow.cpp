/*
 * Drives a single product's update through the engine member and mirrors it in the panel. Start
 * registers the product and ends the process with code 1 if no download can begin; otherwise it
 * shows the window and starts a 50 ms timer. From then on, two paths update the same state.
 * OnEvent reacts to each status change the engine reports: it retries interrupted downloads,
 * launches the installer once and handles completion. timerCallback polls the engine, refreshes
 * progress and catches errors. Either path sets finished and the two public flags, and a finished
 * run asks the application to quit.
 */
#include "ui/UpdaterWindow.h"

#include "ProductDescription.h"
#include "ProductInfo.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <stdexcept>

#ifndef UPDATER_DEFAULT_SERVER_URL
#error "UPDATER_DEFAULT_SERVER_URL must be given by the build"
#endif
#ifndef UPDATER_AFFINITY_HEADER
#error "UPDATER_AFFINITY_HEADER must be given by the build"
#endif

namespace Norvale::Updater
{
using UpdateManager::ProductChangedEvent;
using UpdateManager::ProductInfo;
using UpdateManager::ProductStatus;

namespace
{
// The retry limit counts consecutive pauses or interruptions only, because any download progress
// resets the count.
constexpr int maximumDownloadRetries = 5;
constexpr int retryPauseMilliseconds = 200;
constexpr int timerPeriodMilliseconds = 50;

const char* const downloadingText = "Downloading latest version...";
const char* const installingText = "Install in progress...";
const char* const updateFailedText = "Update failed.";
const char* const installFailedText = "Install failed.";
} // namespace

UpdaterWindow::SecondaryWindow::SecondaryWindow()
    : juce::DocumentWindow("Log window", juce::Colour(0xFFFFFFFF), juce::DocumentWindow::allButtons, true)
{
}

void UpdaterWindow::SecondaryWindow::closeButtonPressed()
{
    setVisible(false);
}

// An empty server URL falls back to the build's default. The affinity header is sent only when an
// affinity is given, and the product is always keyed with type "soft".
UpdaterWindow::UpdaterWindow(const std::string& productSku, const std::string& serverUrl, const std::string& affinity)
    : juce::DocumentWindow("Auto Update", juce::Colour(0xFFD3D3D3), juce::DocumentWindow::closeButton, true),
      panel("main", [this] { launchInstallerInteractively(); }, [this] { closeButtonPressed(); }),
      engine("", serverUrl.empty() ? std::string(UPDATER_DEFAULT_SERVER_URL) : serverUrl,
             std::map<std::string, std::string>()),
      productKey{productSku, "soft"}
{
    if (!affinity.empty())
        engine.requestHeaders = {{UPDATER_AFFINITY_HEADER, affinity}};
}

// Stopping first keeps timer ticks and engine events from reaching a window whose members are
// being destroyed.
UpdaterWindow::~UpdaterWindow()
{
    Stop();
    clearContentComponent(); // the panel is a member, not owned by the base
}

void UpdaterWindow::Stop()
{
    stopTimer();
    productChangedEvents().RemoveListener(this);
}

void UpdaterWindow::Start()
{
    panel.setBounds(0, 0, 500, 120);
    setColour(juce::ResizableWindow::backgroundColourId, juce::Colour(0xFFF7F7F7));
    setOpaque(true);
    // Reset so that a run starts with its full retry allowance.
    retryCount = 0;

    UpdateManager::LocalProductData definition;
    definition.key = productKey.key;
    definition.type = productKey.type;
    definition.name = productKey.key;
    definition.localVersion = "0.0";
    definition.getResources = true;
    engine.AddProduct(definition);
    // Listening begins only after the product is added; Stop removes the same listener.
    productChangedEvents().AddListener(this);

    // Nothing to update, or no download to start: end before any window shows,
    // and without starting the product again.
    ProductInfo* product = findProduct();
    if (product == nullptr)
        std::exit(1);
    const ProductStatus status = product->installer.status.load();
    if (status == ProductStatus::Unknown || status == ProductStatus::Error)
        std::exit(1);
    if (!engine.LaunchDownload(productKey, UpdateManager::UpdateManager::restart, "", ""))
        std::exit(1);
    setMessage(downloadingText);

    setUsingNativeTitleBar(false);
    setTitleBarHeight(46);
    centreWithSize(panel.getWidth(), panel.getHeight());
    setTitleBarTextCentred(true);
    setVisible(true);
    // The panel stays owned by this window as a member; the destructor detaches it again.
    setContentNonOwned(&panel, true);
    toFront(true);
    // Stays on top until an interactive installer launch lowers it.
    setAlwaysOnTop(true);
    // Polling starts last, once a download is known to be running.
    startTimer(timerPeriodMilliseconds);
}

void UpdaterWindow::closeButtonPressed()
{
    // The same quit as the system's own request; without an application
    // (a window made by a test) there is nothing to quit.
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

UpdateManager::EventSource<ProductChangedEvent>& UpdaterWindow::productChangedEvents()
{
    return engine;
}

ProductInfo* UpdaterWindow::findProduct()
{
    try
    {
        // GetProduct's std::out_of_range for an unknown key becomes nullptr, which every caller
        // checks.
        return &engine.GetProduct(productKey);
    }
    catch (const std::out_of_range&)
    {
        return nullptr;
    }
}

void UpdaterWindow::onProductMissing()
{
    std::cout << "Error: Product " << productKey.key << " not found" << std::flush;
    setMessage(updateFailedText);
    finished = true;
    // A run that cannot find the product still asks for the product to be started again.
    relaunchRequested = true;
}

void UpdaterWindow::showInstallFailed()
{
    setMessage(installFailedText);
    panel.progressBar.setVisible(false);
    // The buttons take over the bar's area, letting the user launch the installer again or quit.
    panel.launchInstallerButton.setVisible(true);
    panel.quitButton.setVisible(true);
}

void UpdaterWindow::setMessage(const juce::String& text)
{
    panel.messageLabel.setText(text, juce::dontSendNotification);
}

void UpdaterWindow::OnEvent(const ProductChangedEvent& /*event*/)
{
    ProductInfo* product = findProduct();
    if (product == nullptr)
    {
        onProductMissing();
        return;
    }

    const ProductStatus status = product->installer.status.load();
    switch (status)
    {
    case ProductStatus::UpdateNeeded:
    case ProductStatus::DownloadInProgress:
        // Any download progress resets the count, so the limit applies to consecutive
        // interruptions only.
        retryCount = 0;
        setMessage(downloadingText);
        panel.progressValue = product->downloader->GetOverallProgress();
        break;

    case ProductStatus::DownloadPaused:
    case ProductStatus::DownloadInterrupted:
    {
        // The count before the increment decides. Values 0 to 4 retry, five times in all. The
        // sixth interruption in a row sees 5 and gives up.
        const std::int32_t retriesSoFar = retryCount++;
        if (retriesSoFar >= maximumDownloadRetries)
        {
            panel.progressValue = 0.0;
            setMessage(updateFailedText);
            finished = true;
            relaunchRequested = true;
        }
        else
        {
            // The engine retries nothing itself; a short pause lets a flaky
            // connection settle before the download resumes.
            engine.LaunchDownload(productKey, 0, "", "");
            juce::Thread::sleep(retryPauseMilliseconds);
        }
        break;
    }

    case ProductStatus::InstallerAvailable:
        // Guards against a second launch when the engine reports InstallerAvailable again.
        if (installerLaunched)
            break;
        installerLaunched = true;
        engine.LaunchInstaller(productKey, true, "", "", "");
        setMessage(installingText);
        panel.progressValue = -1.0; // the busy bar, drawn empty
        break;

    case ProductStatus::InstallInProgress:
    {
        setMessage(installingText);
        const double progress = product->installer.installProgress.load();
        // A negative install progress leaves the last shown value in place.
        if (progress >= 0.0)
            panel.progressValue = progress;
        break;
    }

    case ProductStatus::InstallComplete:
        engine.CancelDownload(productKey); // removes the downloaded files
        relaunchRequested = true;
        updateSucceeded = true;
        finished = true;
        // Quits at once rather than waiting for the next tick.
        closeButtonPressed();
        break;

    case ProductStatus::DownloadError:
    case ProductStatus::InstallError:
    case ProductStatus::Error:
        panel.progressValue = 0.0;
        // After the installer was launched, an error keeps the window open with the two buttons.
        // Before that, the run ends and the next tick quits.
        if (installerLaunched)
        {
            showInstallFailed();
        }
        else
        {
            setMessage(updateFailedText);
            finished = true;
            relaunchRequested = true;
        }
        break;

    default:
        // Unlisted statuses are only logged, by their numeric value.
        std::cout << "Update status not handled: " << static_cast<std::uint32_t>(status) << std::flush;
        break;
    }
}

void UpdaterWindow::timerCallback()
{
    // Both engine calls run on every tick, before the product's status is read.
    engine.Poll();
    engine.ProcessCompletedInstallers();

    if (ProductInfo* product = findProduct())
    {
        switch (product->installer.status.load())
        {
        case ProductStatus::DownloadInProgress:
            panel.progressValue = product->downloader->GetOverallProgress();
            break;
        case ProductStatus::DownloadError:
        case ProductStatus::InstallError:
        case ProductStatus::Error:
            // The same error handling as OnEvent, except that the message is left unchanged.
            if (installerLaunched)
            {
                showInstallFailed();
            }
            else
            {
                finished = true;
                relaunchRequested = true;
            }
            break;
        case ProductStatus::InstallInProgress:
        {
            const double progress = product->installer.installProgress.load();
            if (progress >= 0.0)
                panel.progressValue = progress;
            break;
        }
        default:
            break;
        }
    }
    else
    {
        onProductMissing();
    }

    // Whichever path set finished, the quit request repeats on every later tick while the timer
    // runs.
    if (finished)
        closeButtonPressed();
}

void UpdaterWindow::launchInstallerInteractively()
{
    // Refreshes the product before launching. Here the second argument is false, where the
    // automatic launch in OnEvent passes true.
    engine.RefreshProduct(productKey);
    if (engine.LaunchInstaller(productKey, false, "", "", ""))
        setAlwaysOnTop(false); // let the installer's own window come to the front
}
} // namespace Norvale::Updater
