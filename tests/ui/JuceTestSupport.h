#pragma once
// Shared by the window tests: the toolkit is initialised once per test program
// (message manager on the test's thread), and drawings can be saved as PNG
// snapshots in the build tree for a person to look at.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace UiTest
{
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Behave as the standalone program does: the toolkit then installs its X error
        // handlers, which a bare X server without a window manager needs (atoms such as
        // WM_STATE do not exist there). The function is never called.
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

inline ::testing::Environment* const juceEnvironment =
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

// Writes the image to <build>/ui-snapshots/<name>.png and returns the path.
inline std::string saveSnapshot(const juce::Image& image, const std::string& name)
{
    const juce::File folder = juce::File(UPDATER_TEST_BINARY_DIR).getChildFile("ui-snapshots");
    folder.createDirectory();
    const juce::File file = folder.getChildFile(juce::String(name) + ".png");
    file.deleteFile();
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat().writeImageToStream(image, stream);
    return file.getFullPathName().toStdString();
}

// Lets timers and repaints run for a while on the message thread.
inline void pumpMessages(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

inline std::string argb(juce::Colour colour)
{
    return colour.toDisplayString(true).toStdString();
}
} // namespace UiTest
