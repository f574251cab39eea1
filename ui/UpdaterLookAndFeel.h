#pragma once
// The updater's flat look: a plain title bar with centred bold text and a drawn
// cross as close button, flat rounded buttons, and a flat progress bar whose
// percentage text is black over the filled part and white over the rest.

#include <juce_gui_basics/juce_gui_basics.h>

namespace Norvale::Updater
{
class UpdaterLookAndFeel : public juce::LookAndFeel_V3
{
public:
    UpdaterLookAndFeel() = default;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                    int titleSpaceX, int titleSpaceW, const juce::Image* icon,
                                    bool drawTitleTextOnLeft) override;

    // The close button is our cross; the other title-bar buttons are the toolkit's.
    juce::Button* createDocumentWindowButton(int buttonType) override;

    void drawProgressBar(juce::Graphics& g, juce::ProgressBar& progressBar, int width, int height,
                         double progress, const juce::String& textToShow) override;
};
} // namespace Norvale::Updater
