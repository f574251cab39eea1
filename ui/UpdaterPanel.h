#pragma once
// The main window's content: one status line, a progress bar and, after a
// failed installation, the "Launch Installer" and "Quit" buttons.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Norvale::Updater
{
class UpdaterPanel : public juce::Component, public juce::Button::Listener
{
public:
    UpdaterPanel(const juce::String& name, std::function<void()> onLaunchInstaller, std::function<void()> onQuit);
    ~UpdaterPanel() override;

    void resized() override;
    void buttonClicked(juce::Button* button) override;

    // The window drives these directly; the bar shows progressValue
    // (0 to 1 with a percentage, -1 as an empty busy bar).
    double progressValue = 0.0;
    juce::Label messageLabel;
    juce::ProgressBar progressBar;
    juce::TextButton launchInstallerButton;
    juce::TextButton quitButton;

private:
    std::function<void()> onLaunchInstaller;
    std::function<void()> onQuit;
};
} // namespace Norvale::Updater
