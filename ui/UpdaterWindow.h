#pragma once
// The updater's one window: "Auto Update", always on top, with the status line
// and progress bar of its panel. It owns the update engine for the one product
// named on the command line, drives it with a 50 ms timer, reacts to the
// product's status changes and, when the run is over, quits the application,
// leaving two flags: whether to start the product again and whether the update
// succeeded.

#include "ui/UpdaterPanel.h"

#include "EventSource.h"
#include "ProductKey.h"
#include "UpdateManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <string>

namespace Norvale::Updater
{
class UpdaterWindow : public juce::DocumentWindow,
                      public UpdateManager::IEventListener<UpdateManager::ProductChangedEvent>,
                      public juce::Timer
{
public:
    // A second top-level window, kept hidden: nothing shows it or gives it content.
    class SecondaryWindow : public juce::DocumentWindow
    {
    public:
        SecondaryWindow();
        void closeButtonPressed() override;
    };

    UpdaterWindow(const std::string& productSku, const std::string& serverUrl, const std::string& affinity);
    ~UpdaterWindow() override;

    // Registers the product, starts its download and shows the window. Ends the
    // process with exit code 1 when there is nothing to update.
    virtual void Start();
    // Stops the timer and stops listening to the engine.
    virtual void Stop();

    void closeButtonPressed() override;
    void OnEvent(const UpdateManager::ProductChangedEvent& event) override;
    void timerCallback() override;

    // Read by the application at shutdown.
    bool relaunchRequested = false;
    bool updateSucceeded = false;

    const UpdaterPanel& getPanel() const { return panel; }
    const SecondaryWindow& getLogWindow() const { return logWindow; }

private:
    UpdateManager::EventSource<UpdateManager::ProductChangedEvent>& productChangedEvents();
    UpdateManager::ProductInfo* findProduct();
    void onProductMissing();
    void showInstallFailed();
    void launchInstallerInteractively();
    void setMessage(const juce::String& text);

    UpdaterPanel panel;
    SecondaryWindow logWindow;
    UpdateManager::UpdateManager engine;
    bool finished = false;
    UpdateManager::ProductKey productKey;
    bool installerLaunched = false;
    std::int32_t retryCount = 0;
};
} // namespace Norvale::Updater
