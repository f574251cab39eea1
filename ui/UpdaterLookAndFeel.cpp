/*
 * Paints the updater's controls on top of LookAndFeel_V3: rounded flat button backgrounds, a title
 * bar with a centred bold title, the cross close button, and a progress bar. The progress bar's
 * text is drawn twice under complementary clips. Each method works only from its arguments and the
 * component's colours. The shared helper supplies the bold default sans-serif font at a height
 * proportional to the area being drawn.
 */
#include "ui/UpdaterLookAndFeel.h"

#include "ui/UpdaterCloseButton.h"

#include <algorithm>
#include <cmath>

namespace Norvale::Updater
{
namespace
{
juce::Font boldSansSerif(float height)
{
    // The Font constructor keeps the height between 0.1 and 10000.
    return juce::Font(juce::Font::getDefaultSansSerifFontName(), height, juce::Font::bold);
}
} // namespace

void UpdaterLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button,
                                              const juce::Colour& backgroundColour,
                                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    juce::Colour colour = backgroundColour;
    if (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown)
        colour = colour.brighter(0.4f);

    // With the 0.5 offset, the outline runs from half a pixel in to half a pixel short of each
    // edge. A button one pixel wide or tall draws nothing.
    const float width = static_cast<float>(button.getWidth()) - 1.0f;
    const float height = static_cast<float>(button.getHeight()) - 1.0f;
    if (width <= 0.0f || height <= 0.0f)
        return;

    // A corner stays square where the button touches a neighbour on either of its edges.
    const bool left = button.isConnectedOnLeft();
    const bool right = button.isConnectedOnRight();
    const bool top = button.isConnectedOnTop();
    const bool bottom = button.isConnectedOnBottom();

    juce::Path outline;
    // The four flags are top-left, top-right, bottom-left and bottom-right. A button joined on its
    // left keeps both left corners square and rounds the right ones.
    outline.addRoundedRectangle(0.5f, 0.5f, width, height, 4.0f, 4.0f,
                                !(left || top), !(right || top), !(left || bottom), !(right || bottom));
    g.setColour(colour);
    g.fillPath(outline);
}

void UpdaterLookAndFeel::drawDocumentWindowTitleBar(juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                    int /*titleSpaceX*/, int titleSpaceW,
                                                    const juce::Image* /*icon*/, bool /*drawTitleTextOnLeft*/)
{
    const juce::Colour background = window.findColour(juce::ResizableWindow::backgroundColourId);
    const bool active = window.isActiveWindow();

    // An active window's bar differs a little more from the background than an inactive one's.
    g.setColour(background.contrasting(active ? 0.05f : 0.02f));
    g.fillRect(0, 0, w, h);

    // A 46-pixel bar gives an 18.4-pixel title.
    const juce::Font font = boldSansSerif(static_cast<float>(h) * 0.4f);
    g.setFont(font);

    // The measured title width is capped at the space the bar allows. drawText then shortens a
    // longer title with an ellipsis.
    const int textWidth = std::min(static_cast<int>(std::ceil(font.getStringWidthFloat(window.getName()))),
                                   titleSpaceW);

    // A text colour set on the window or on this look wins. Otherwise the text contrasts with the
    // background, less so when the window is inactive.
    if (window.isColourSpecified(juce::DocumentWindow::textColourId)
        || isColourSpecified(juce::DocumentWindow::textColourId))
        g.setColour(window.findColour(juce::DocumentWindow::textColourId));
    else
        g.setColour(background.contrasting(active ? 0.7f : 0.4f));

    // Centred on the whole window, whatever space the title-bar buttons leave.
    const int textX = (window.getWidth() - textWidth) / 2;
    // For a 500-wide window and a 120-pixel title, the text starts at x = 190.
    g.drawText(window.getName(), textX, 0, textWidth, h, juce::Justification::centredLeft, true);
}

juce::Button* UpdaterLookAndFeel::createDocumentWindowButton(int buttonType)
{
    // The window takes ownership of the returned button.
    if (buttonType == juce::DocumentWindow::closeButton)
        return new UpdaterCloseButton();
    return juce::LookAndFeel_V3::createDocumentWindowButton(buttonType);
}

void UpdaterLookAndFeel::drawProgressBar(juce::Graphics& g, juce::ProgressBar& progressBar, int width, int height,
                                         double progress, const juce::String& textToShow)
{
    g.setColour(progressBar.findColour(juce::ProgressBar::backgroundColourId));
    g.fillRect(0, 0, width, height);

    // A negative value is the toolkit's busy bar: drawn empty. So is a value that
    // is not a number (a download of unknown total size).
    const double fraction = progress > 0.0 ? std::min(progress, 1.0) : 0.0;
    // On a 300-pixel bar, 0.42 fills 126 pixels, and any value above 1 fills the whole bar.
    const int filledWidth = static_cast<int>(width * fraction);
    g.setColour(progressBar.findColour(juce::ProgressBar::foregroundColourId));
    g.fillRect(0, 0, filledWidth, height);

    if (textToShow.isEmpty())
        return;

    g.setFont(boldSansSerif(static_cast<float>(height) * 0.45f));

    // The same text twice, each pass clipped to its side of the fill edge.
    {
        // The first pass is black, clipped to the filled part. The second is white, clipped to the
        // rest. A character lying across the fill edge is therefore split between the two colours.
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(0, 0, filledWidth, height);
        g.setColour(juce::Colour(0xFF000000));
        g.drawText(textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
    {
        juce::Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(filledWidth, 0, static_cast<int>(width * (1.0 - fraction)), height);
        g.setColour(juce::Colour(0xFFFFFFFF));
        g.drawText(textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}
} // namespace Norvale::Updater
