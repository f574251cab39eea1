// The panel: its layout at any size, its initial state, its button colours and
// callbacks, and a snapshot of it drawn with the updater's look.

#include "JuceTestSupport.h"

#include "ui/UpdaterLookAndFeel.h"
#include "ui/UpdaterPanel.h"

using Norvale::Updater::UpdaterLookAndFeel;
using Norvale::Updater::UpdaterPanel;

TEST(UpdaterPanel, LayoutFollowsThePanelSize)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> label, bar, launchInstaller, quit;
    };
    // The label is the top half, truncated: 61 / 2 = 30. The bar keeps 25 px on each side, so it
    // is w - 50 wide. The buttons are centred on w / 4 and 3w / 4: for 403, 100 - 55 = 45 and 302
    // - 55 = 247.
    const Case cases[] = {
        {500, 120, {0, 0, 500, 60}, {25, 55, 450, 40}, {70, 65, 110, 30}, {320, 65, 110, 30}},
        // A low panel: the bar's height is half the panel's, not 40.
        {300, 61, {0, 0, 300, 30}, {25, 6, 250, 30}, {20, 6, 110, 30}, {170, 6, 110, 30}},
        // Odd width: every division truncates.
        {403, 200, {0, 0, 403, 100}, {25, 135, 353, 40}, {45, 145, 110, 30}, {247, 145, 110, 30}},
    };
    // One panel serves every case, and each setBounds relays it out. The callbacks can be null
    // because nothing here clicks.
    UpdaterPanel panel("main", nullptr, nullptr);
    for (const Case& c : cases)
    {
        panel.setBounds(0, 0, c.w, c.h);
        // The trace names the size in any failure from this case.
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(panel.messageLabel.getBounds(), c.label);
        EXPECT_EQ(panel.progressBar.getBounds(), c.bar);
        EXPECT_EQ(panel.launchInstallerButton.getBounds(), c.launchInstaller);
        EXPECT_EQ(panel.quitButton.getBounds(), c.quit);
    }
}

TEST(UpdaterPanel, StartsWithAnEmptyCentredLineABarAndNoButtons)
{
    UpdaterPanel panel("main", nullptr, nullptr);
    panel.setBounds(0, 0, 500, 120);

    EXPECT_EQ(panel.getName(), "main");
    EXPECT_EQ(panel.messageLabel.getName(), "message");
    EXPECT_TRUE(panel.messageLabel.getText().isEmpty());
    EXPECT_EQ(panel.messageLabel.getJustificationType(), juce::Justification(juce::Justification::centred));
    EXPECT_FLOAT_EQ(panel.messageLabel.getFont().getHeight(), 20.0f);
    EXPECT_FALSE(panel.messageLabel.getFont().isBold());
    EXPECT_TRUE(panel.messageLabel.isVisible());
    EXPECT_TRUE(panel.progressBar.isVisible());
    EXPECT_FALSE(panel.launchInstallerButton.isVisible());
    EXPECT_FALSE(panel.quitButton.isVisible());
    // The bar starts at zero, not at the busy value of -1.
    EXPECT_EQ(panel.progressValue, 0.0);

    EXPECT_EQ(panel.launchInstallerButton.getButtonText(), "Launch Installer");
    EXPECT_EQ(panel.quitButton.getButtonText(), "Quit");
    // Both buttons carry the same dark fill and white text, whether toggled or not.
    for (juce::TextButton* button : {&panel.launchInstallerButton, &panel.quitButton})
    {
        EXPECT_EQ(button->findColour(juce::TextButton::buttonColourId), juce::Colour(0xFF47464D));
        EXPECT_EQ(button->findColour(juce::TextButton::textColourOffId), juce::Colour(0xFFFFFFFF));
        EXPECT_EQ(button->findColour(juce::TextButton::textColourOnId), juce::Colour(0xFFFFFFFF));
    }
}

TEST(UpdaterPanel, EachButtonCallsItsOwnCallback)
{
    int launches = 0;
    int quits = 0;
    UpdaterPanel panel("main", [&] { ++launches; }, [&] { ++quits; });

    // buttonClicked is called directly here, without any click event.
    panel.buttonClicked(&panel.launchInstallerButton);
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(quits, 0);
    panel.buttonClicked(&panel.quitButton);
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(quits, 1);

    // A real click goes through the button's listener list.
    panel.quitButton.setVisible(true);
    panel.quitButton.triggerClick();
    // triggerClick posts the click as a message, so the count only rises once the loop has run.
    UiTest::pumpMessages(100);
    EXPECT_EQ(quits, 2);
}

// Passes as long as neither call dereferences a null callback.
TEST(UpdaterPanel, MissingCallbacksAreSkipped)
{
    UpdaterPanel panel("main", nullptr, nullptr);
    panel.buttonClicked(&panel.launchInstallerButton);
    panel.buttonClicked(&panel.quitButton);
}

// Snapshots for a person to look at: the downloading and the failed-install states.
TEST(UpdaterPanel, SnapshotsOfBothStates)
{
    UpdaterLookAndFeel lookAndFeel;
    lookAndFeel.setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFF00BCFA));
    // Set as the default before the panel is built, so the panel's children draw with it; it is
    // cleared only after the panel's block has closed.
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    {
        UpdaterPanel panel("main", nullptr, nullptr);
        panel.setBounds(0, 0, 500, 120);
        panel.setVisible(true);
        panel.messageLabel.setText("Downloading latest version...", juce::dontSendNotification);
        panel.progressValue = 0.42;
        // After this wait the bar's displayed value has reached 0.42.
        UiTest::pumpMessages(800); // the bar eases towards its value on its own timer

        // Filled with the window colour first, so pixels the panel leaves alone compare equal to
        // 0xFFF7F7F7.
        juce::Image downloading(juce::Image::RGB, 500, 120, true);
        {
            juce::Graphics g(downloading);
            g.fillAll(juce::Colour(0xFFF7F7F7));
            panel.paintEntireComponent(g, false);
        }
        UiTest::saveSnapshot(downloading, "panel-downloading");
        // 42% of 450 px from x 25: filled up to x 213.
        EXPECT_EQ(downloading.getPixelAt(30, 58), juce::Colour(0xFF00BCFA));
        // Rows 58 and 92 sit near the top and bottom of the bar, which spans y 55 to 95.
        EXPECT_EQ(downloading.getPixelAt(30, 92), juce::Colour(0xFF00BCFA));

        panel.messageLabel.setText("Install failed.", juce::dontSendNotification);
        panel.progressBar.setVisible(false);
        panel.launchInstallerButton.setVisible(true);
        panel.quitButton.setVisible(true);
        juce::Image failed(juce::Image::RGB, 500, 120, true);
        {
            juce::Graphics g(failed);
            g.fillAll(juce::Colour(0xFFF7F7F7));
            panel.paintEntireComponent(g, false);
        }
        UiTest::saveSnapshot(failed, "panel-install-failed");
        // (75, 70) lies in the launch button (x 70 to 180) and (325, 70) in the quit button (x 320
        // to 430).
        EXPECT_EQ(failed.getPixelAt(75, 70), juce::Colour(0xFF47464D));
        EXPECT_EQ(failed.getPixelAt(325, 70), juce::Colour(0xFF47464D));
        // Column 250 lies between the buttons, where the bar was drawn before.
        EXPECT_EQ(failed.getPixelAt(250, 80), juce::Colour(0xFFF7F7F7)); // the bar is gone
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
