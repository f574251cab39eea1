/*
 * Builds the main window's content: a centred status label on the top half, a progress bar bound
 * to progressValue, and two styled buttons that stay hidden until the owner shows them. Clicks
 * reach buttonClicked through this listener and go on to the callbacks given at construction.
 */
#include "ui/UpdaterPanel.h"

#include <algorithm>
#include <utility>

namespace Norvale::Updater
{
namespace
{
void styleButton(juce::TextButton& button)
{
    button.setColour(juce::TextButton::buttonColourId, juce::Colour(0xFF47464D));
    button.setColour(juce::TextButton::textColourOffId, juce::Colour(0xFFFFFFFF));
    button.setColour(juce::TextButton::textColourOnId, juce::Colour(0xFFFFFFFF));
}
} // namespace

// progressBar is built from a reference to progressValue, which the header declares earlier so
// that it exists first. The bar reads that value whenever it updates.
UpdaterPanel::UpdaterPanel(const juce::String& name, std::function<void()> onLaunchInstallerAction,
                           std::function<void()> onQuitAction)
    : juce::Component(name),
      messageLabel("message", juce::String()),
      progressBar(progressValue),
      launchInstallerButton("Launch Installer"),
      quitButton("Quit"),
      onLaunchInstaller(std::move(onLaunchInstallerAction)),
      onQuit(std::move(onQuitAction))
{
    messageLabel.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(messageLabel);
    addAndMakeVisible(progressBar);

    for (juce::TextButton* button : {&launchInstallerButton, &quitButton})
    {
        styleButton(*button);
        button->addListener(this);
        addChildComponent(*button); // shown only after a failed installation
    }
}

UpdaterPanel::~UpdaterPanel()
{
    launchInstallerButton.removeListener(this);
    quitButton.removeListener(this);
}

void UpdaterPanel::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // On the 500 by 120 panel, the bar is 40 high at y = 55 and 450 wide. The buttons sit at x =
    // 70 and x = 320, y = 65, inside the bar's band.
    const int barHeight = std::min(h / 2, 40);

    messageLabel.setFont(juce::Font(juce::Font::getDefaultSansSerifFontName(), 20.0f, juce::Font::plain));
    messageLabel.setBounds(0, 0, w, h / 2);
    progressBar.setBounds(25, h - barHeight - 25, w - 50, barHeight);
    // The buttons share the bar's area; the bar is hidden while they are shown.
    launchInstallerButton.setBounds(w / 4 - 55, h - 55, 110, 30);
    quitButton.setBounds(3 * w / 4 - 55, h - 55, 110, 30);
}

void UpdaterPanel::buttonClicked(juce::Button* button)
{
    // A button whose callback is empty does nothing.
    if (button == &launchInstallerButton && onLaunchInstaller)
        onLaunchInstaller();
    else if (button == &quitButton && onQuit)
        onQuit();
}
} // namespace Norvale::Updater
