/*
 * Runs the application's lifecycle. initialise parses the command line first, so a rejected line
 * ends the process before any UI exists. It then makes the look and feel the default and creates
 * and starts the one window. shutdown passes the window's relaunchRequested and updateSucceeded
 * flags to recordWindowResult while the window still exists. It then destroys the window and
 * clears the default look and feel.
 */
#include "app/JUCEUpdaterApplication.h"

#include "ui/UpdaterLookAndFeel.h"
#include "ui/UpdaterWindow.h"

#include "app/CommandLine.h"
#include "app/Relaunch.h"

namespace Norvale::Updater
{
JUCEUpdaterApplication::JUCEUpdaterApplication() = default;

JUCEUpdaterApplication::~JUCEUpdaterApplication()
{
    lookAndFeel.reset();
    mainWindow.reset();
}

const juce::String JUCEUpdaterApplication::getApplicationName()
{
    return "Updater";
}

const juce::String JUCEUpdaterApplication::getApplicationVersion()
{
    return "2.8.1.2731";
}

bool JUCEUpdaterApplication::moreThanOneInstanceAllowed()
{
    // True allows several updater processes to run at the same time.
    return true;
}

void JUCEUpdaterApplication::initialise(const juce::String& /*commandLine*/)
{
    // A rejected command line ends the process inside parseCommandLine.
    const CommandLineOptions options = parseCommandLine();

    lookAndFeel = std::make_unique<UpdaterLookAndFeel>();
    lookAndFeel->setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFF00BCFA));
    // This is set before the window is created, so the window's components are built with this
    // look and feel.
    juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel.get());

    mainWindow = std::make_unique<UpdaterWindow>(options.productSku, options.serverUrl, options.affinity);
    mainWindow->Start();
}

void JUCEUpdaterApplication::shutdown()
{
    // The window can be null here, for example when initialise ended early. In that case no result
    // is recorded, and the relaunch keeps its defaults.
    if (mainWindow != nullptr)
        recordWindowResult(mainWindow->relaunchRequested, mainWindow->updateSucceeded);
    mainWindow.reset();
    // Every remaining component hears of the change before the look and feel goes.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

void JUCEUpdaterApplication::anotherInstanceStarted(const juce::String& /*commandLine*/) {}
void JUCEUpdaterApplication::suspended() {}
void JUCEUpdaterApplication::resumed() {}
void JUCEUpdaterApplication::unhandledException(const std::exception* /*exception*/,
                                                const juce::String& /*sourceFilename*/, int /*lineNumber*/)
{
}
void JUCEUpdaterApplication::memoryWarningReceived() {}

bool JUCEUpdaterApplication::backButtonPressed()
{
    return false;
}
} // namespace Norvale::Updater
