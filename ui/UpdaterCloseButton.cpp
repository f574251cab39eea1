/*
 * Draws the title bar's close cross. The constructor builds it once as two thick diagonals of the
 * unit square. Each paint then scales that path into a square centred on the button, sized by
 * crossSize and coloured by the hover state.
 */
#include "ui/UpdaterCloseButton.h"

#include <algorithm>

namespace Norvale::Updater
{
UpdaterCloseButton::UpdaterCloseButton() : juce::Button("close")
{
    constexpr float thickness = 0.168f;
    shape.addLineSegment(juce::Line<float>(0.0f, 0.0f, 1.0f, 1.0f), thickness);
    shape.addLineSegment(juce::Line<float>(1.0f, 0.0f, 0.0f, 1.0f), thickness);
}

UpdaterCloseButton::~UpdaterCloseButton() = default;

float UpdaterCloseButton::crossSize(float width, float height, bool down)
{
    // On a 40 by 30 button the half size is 15, so the cross is about 10.7 pixels wide, or 9.9
    // while pressed.
    const float halfSize = std::min(width / 2.0f, height / 2.0f);
    return (down ? 0.66f : 0.715f) * halfSize;
}

void UpdaterCloseButton::paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const float width = static_cast<float>(getWidth());
    const float height = static_cast<float>(getHeight());
    const float size = crossSize(width, height, shouldDrawButtonAsDown);

    const juce::Colour black(0xFF000000);
    g.setColour(shouldDrawButtonAsHighlighted ? black.brighter(0.6f) : black);
    g.fillPath(shape, shape.getTransformToScaleToFit(width / 2.0f - size / 2.0f, height / 2.0f - size / 2.0f,
                                                    size, size, true, juce::Justification::centred));
}
} // namespace Norvale::Updater
