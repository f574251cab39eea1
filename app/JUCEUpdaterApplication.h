#pragma once
// The application object: parses the command line, installs the look and feel,
// creates the one window and starts it, and at shutdown hands the window's two
// result flags to the relaunch of the product.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Norvale::Updater
{
class UpdaterLookAndFeel;
class UpdaterWindow;

class JUCEUpdaterApplication : public juce::JUCEApplication
{
public:
    JUCEUpdaterApplication();
    ~JUCEUpdaterApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void suspended() override;
    void resumed() override;
    void unhandledException(const std::exception* exception, const juce::String& sourceFilename,
                            int lineNumber) override;
    void memoryWarningReceived() override;
    bool backButtonPressed() override;

private:
    std::unique_ptr<UpdaterWindow> mainWindow;
    std::unique_ptr<UpdaterLookAndFeel> lookAndFeel;
};
} // namespace Norvale::Updater
