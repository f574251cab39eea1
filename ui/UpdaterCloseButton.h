#pragma once
// The title bar's close button: a plain cross that shrinks a little while
// pressed and turns dark grey under the mouse, with no background.

#include <juce_gui_basics/juce_gui_basics.h>

namespace Norvale::Updater
{
class UpdaterCloseButton : public juce::Button
{
public:
    UpdaterCloseButton();
    ~UpdaterCloseButton() override;

    void paintButton(juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // The cross's side while drawn on a button of the given size.
    static float crossSize(float width, float height, bool down);

private:
    juce::Path shape; // the cross in unit coordinates
};
} // namespace Norvale::Updater
