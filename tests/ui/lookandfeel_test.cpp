// The flat look: progress bar fill and split text, button backgrounds, the
// close cross and the title bar, checked pixel by pixel on drawn images.

#include "JuceTestSupport.h"

#include "ui/UpdaterCloseButton.h"
#include "ui/UpdaterLookAndFeel.h"

#include <cmath>
#include <memory>

using Norvale::Updater::UpdaterCloseButton;
using Norvale::Updater::UpdaterLookAndFeel;

namespace
{
// The red byte of this colour is 00, and onFilledSide relies on that.
const juce::Colour barForeground(0xFF00BCFA);
// A dark bar background, so that white text on it can be told apart.
const juce::Colour barBackground(0xFF404040);

// The fixture calls the look-and-feel's drawProgressBar straight into an off-screen image, with no
// window or message loop involved.
class ProgressBarDrawing : public ::testing::Test
{
protected:
    ProgressBarDrawing()
    {
        // The fill colour is set on the look-and-feel and the background on the bar, so both
        // lookups must go through the bar's findColour and its look-and-feel.
        lookAndFeel.setColour(juce::ProgressBar::foregroundColourId, barForeground);
        bar.setColour(juce::ProgressBar::backgroundColourId, barBackground);
        bar.setLookAndFeel(&lookAndFeel);
    }
    // Clears the bar's pointer to the look-and-feel before the members are destroyed.
    ~ProgressBarDrawing() override { bar.setLookAndFeel(nullptr); }

    // The image starts fully transparent. Progress and text are passed straight to the drawing, so
    // the bar's own value plays no part. 450 by 40 matches the bar in a 500-wide panel.
    juce::Image draw(double progress, const juce::String& text, int width = 450, int height = 40)
    {
        juce::Image image(juce::Image::ARGB, width, height, true);
        juce::Graphics g(image);
        lookAndFeel.drawProgressBar(g, bar, width, height, progress, text);
        return image;
    }

    UpdaterLookAndFeel lookAndFeel;
    // The bar holds a reference to this, so it must be declared before the bar. It stays at 0
    // because draw passes its own progress.
    double value = 0.0;
    juce::ProgressBar bar{value};
};

// Over the fill only blue and its blends with black may appear (no red at all);
// over the rest only grey and its blends with white (red equal to blue).
bool onFilledSide(juce::Colour c) { return c.getRed() <= 8; }
// The grey background has equal red and blue, and so does white, so every blend between them stays
// within the 8-unit margin.
bool onEmptySide(juce::Colour c) { return std::abs(int(c.getRed()) - int(c.getBlue())) <= 8; }
} // namespace

// 0.5 of 450 is 225, so columns 0 to 224 are filled and columns 225 onwards are background.
TEST_F(ProgressBarDrawing, HalfFillSplitsTextExactlyAtTheFillEdge)
{
    const juce::Image image = draw(0.5, "50%");
    UiTest::saveSnapshot(image, "progress-50");

    bool blackText = false;
    bool whiteText = false;
    // Every pixel is classed by its column, so any text colour that crossed the fill edge by even
    // one column fails here.
    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < 225; ++x)
        {
            const juce::Colour c = image.getPixelAt(x, y);
            ASSERT_TRUE(onFilledSide(c)) << "x " << x << " y " << y << " " << UiTest::argb(c);
            // Pixels darker than 0.2 count as black glyphs over the fill; pixels brighter than 0.9
            // count as white glyphs over the background. Each kind must appear at least once.
            blackText |= c.getBrightness() < 0.2f;
        }
        for (int x = 225; x < 450; ++x)
        {
            const juce::Colour c = image.getPixelAt(x, y);
            ASSERT_TRUE(onEmptySide(c)) << "x " << x << " y " << y << " " << UiTest::argb(c);
            whiteText |= c.getBrightness() > 0.9f;
        }
    }
    EXPECT_TRUE(blackText);
    EXPECT_TRUE(whiteText);
    // Rows above the glyphs show the plain fill edge.
    EXPECT_EQ(image.getPixelAt(224, 1), barForeground);
    // Row 1 lies above the glyphs, so it shows the bare edge between columns 224 and 225.
    EXPECT_EQ(image.getPixelAt(225, 1), barBackground);
}

TEST_F(ProgressBarDrawing, FillWidthFollowsTheClampedProgress)
{
    struct Case
    {
        double progress;
        const char* text;
        int filledWidth;
    };
    // Each case gives the progress passed in and the expected number of filled columns on a 450-px
    // bar.
    const Case cases[] = {
        {-1.0, "", 0},     // the busy value: background only
        {0.0, "0%", 0},
        {0.25, "", 112},   // 450 * 0.25 = 112.5, truncated
        {1.0, "", 450},
        {1.5, "", 450},    // above 1: a full bar
        {std::nan(""), "", 0}, // 0 / 0 from a download of unknown size
    };
    for (const Case& c : cases)
    {
        // Failures are tagged with the progress value, because the loop runs every case in one
        // test.
        SCOPED_TRACE(c.progress);
        const juce::Image image = draw(c.progress, c.text);
        // Text is centred vertically in the 40-px bar, so row 2 holds only fill or background.
        const int row = 2; // above any text
        for (int x = 0; x < 450; ++x)
            ASSERT_EQ(image.getPixelAt(x, row), x < c.filledWidth ? barForeground : barBackground) << "x " << x;
    }
}

// Every pixel must equal the background, so a busy value of -1 draws no fill at all.
TEST_F(ProgressBarDrawing, BusyBarDrawsNoText)
{
    const juce::Image image = draw(-1.0, "");
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ(image.getPixelAt(x, y), barBackground) << "x " << x << " y " << y;
}

TEST_F(ProgressBarDrawing, FullBarDrawsItsTextInBlack)
{
    // A progress of 1.5 is clamped to a full bar, so the whole width is on the filled side and the
    // text must be black.
    const juce::Image image = draw(1.5, "100%");
    bool blackText = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const juce::Colour c = image.getPixelAt(x, y);
            ASSERT_TRUE(onFilledSide(c)) << "x " << x << " y " << y;
            blackText |= c.getBrightness() < 0.2f;
        }
    EXPECT_TRUE(blackText);
}

namespace
{
juce::Image drawButtonBackground(UpdaterLookAndFeel& lookAndFeel, juce::TextButton& button, bool highlighted,
                                 bool down)
{
    // Each side is raised to at least 1 px, because the 0 by 0 case still needs an image to draw
    // into.
    juce::Image image(juce::Image::ARGB, std::max(button.getWidth(), 1), std::max(button.getHeight(), 1), true);
    juce::Graphics g(image);
    lookAndFeel.drawButtonBackground(g, button, juce::Colour(0xFF47464D), highlighted, down);
    return image;
}

// Returns false at the first pixel with any alpha, so a single stray pixel counts as drawing.
bool allTransparent(const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() != 0)
                return false;
    return true;
}
} // namespace

TEST(ButtonBackground, FlatRoundedFillThatLightensUnderTheMouse)
{
    UpdaterLookAndFeel lookAndFeel;
    juce::TextButton button("Quit");
    button.setSize(110, 30);

    const juce::Image plain = drawButtonBackground(lookAndFeel, button, false, false);
    UiTest::saveSnapshot(plain, "button-background");
    // The centre pixel is exactly the colour passed in, so the fill is flat with no gradient or
    // shading.
    EXPECT_EQ(plain.getPixelAt(55, 15), juce::Colour(0xFF47464D));
    EXPECT_EQ(plain.getPixelAt(55, 1), juce::Colour(0xFF47464D)); // no outline
    // Pixel (1, 1) and its mirror (108, 28) are mostly transparent, so the corners are rounded.
    EXPECT_LT(plain.getPixelAt(1, 1).getAlpha(), 128);             // rounded corner
    EXPECT_LT(plain.getPixelAt(108, 28).getAlpha(), 128);

    // Brighter by 0.4: each channel 255 - (255 - c) / 1.4, truncated.
    EXPECT_EQ(drawButtonBackground(lookAndFeel, button, true, false).getPixelAt(55, 15), juce::Colour(0xFF7B7A7F));
    // Pressed gives the same colour as highlighted. Red 0x47 is 71: 255 - 184 / 1.4 = 123.57,
    // truncated to 123, which is 0x7B. Green gives 0x7A and blue 0x7F the same way.
    EXPECT_EQ(drawButtonBackground(lookAndFeel, button, false, true).getPixelAt(55, 15), juce::Colour(0xFF7B7A7F));
}

TEST(ButtonBackground, CornersOnAConnectedEdgeStaySquare)
{
    UpdaterLookAndFeel lookAndFeel;
    juce::TextButton button("Quit");
    button.setSize(110, 30);
    // Left and bottom are connected, so every corner that touches either edge is square and only
    // the top-right corner stays round.
    button.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnBottom);

    const juce::Image image = drawButtonBackground(lookAndFeel, button, false, false);
    EXPECT_EQ(image.getPixelAt(1, 1).getAlpha(), 255);     // top-left: left connected
    EXPECT_LT(image.getPixelAt(108, 1).getAlpha(), 128);   // top-right: free
    EXPECT_EQ(image.getPixelAt(1, 28).getAlpha(), 255);    // bottom-left
    EXPECT_EQ(image.getPixelAt(108, 28).getAlpha(), 255);  // bottom-right: bottom connected
}

TEST(ButtonBackground, TooNarrowOrTooLowDrawsNothing)
{
    UpdaterLookAndFeel lookAndFeel;
    juce::TextButton button("Quit");
    // A width of 1, a height of 1 and 0 by 0 each draw nothing, even when highlighted.
    for (const auto& [w, h] : {std::pair{1, 30}, std::pair{110, 1}, std::pair{0, 0}})
    {
        button.setSize(w, h);
        EXPECT_TRUE(allTransparent(drawButtonBackground(lookAndFeel, button, true, false))) << w << "x" << h;
    }
}

TEST(DocumentWindowButtons, CloseIsTheCrossTheOthersAreTheToolkits)
{
    UpdaterLookAndFeel lookAndFeel;
    // Ownership passes to the caller, so the unique_ptr deletes the button.
    std::unique_ptr<juce::Button> close(lookAndFeel.createDocumentWindowButton(juce::DocumentWindow::closeButton));
    ASSERT_NE(close, nullptr);
    EXPECT_NE(dynamic_cast<UpdaterCloseButton*>(close.get()), nullptr);
    EXPECT_EQ(close->getName(), "close");

    // Minimise and maximise must not be the custom close button.
    for (const int type : {int(juce::DocumentWindow::minimiseButton), int(juce::DocumentWindow::maximiseButton)})
    {
        std::unique_ptr<juce::Button> other(lookAndFeel.createDocumentWindowButton(type));
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(dynamic_cast<UpdaterCloseButton*>(other.get()), nullptr) << type;
    }
}

namespace
{
juce::Image paintCloseButton(UpdaterCloseButton& button, bool highlighted, bool down)
{
    // The image starts transparent and no background is painted, so any pixel with alpha belongs
    // to the cross.
    juce::Image image(juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g(image);
    button.paintButton(g, highlighted, down);
    return image;
}

// The columns that hold any part of the cross.
juce::Range<int> crossColumns(const juce::Image& image)
{
    // first starts at the width and last at -1; any pixel found with alpha pulls them inwards.
    int first = image.getWidth();
    int last = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getAlpha() > 0)
            {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    // The end is last + 1, which makes the range half-open.
    return {first, last + 1};
}
} // namespace

TEST(CloseButton, CrossShrinksWhilePressedAndGreysUnderTheMouse)
{
    UpdaterCloseButton button;
    // The half-size is min(80, 40) / 2 = 20, which is what crossSize scales.
    button.setSize(80, 40); // the half-size is the smaller half: 20

    // 0.715 * 20 = 14.3 px unpressed; pressed gives 0.66 * 20 = 13.2 px.
    EXPECT_FLOAT_EQ(UpdaterCloseButton::crossSize(80, 40, false), 0.715f * 20);
    EXPECT_FLOAT_EQ(UpdaterCloseButton::crossSize(80, 40, true), 0.66f * 20);

    const juce::Image up = paintCloseButton(button, false, false);
    const juce::Image down = paintCloseButton(button, false, true);
    const juce::Image hover = paintCloseButton(button, true, false);
    UiTest::saveSnapshot(up.rescaled(320, 160, juce::Graphics::lowResamplingQuality), "close-button-x4");

    // Unpressed: 14.3 px centred on x 40 (32.85 .. 47.15); pressed: 13.2 px (33.4 .. 46.6).
    EXPECT_EQ(crossColumns(up), juce::Range<int>(32, 48));
    // Anti-aliasing touches any column partly covered. 32.85 to 47.15 reaches columns 32 to 47,
    // giving [32, 48); 33.4 to 46.6 reaches 33 to 46, giving [33, 47).
    EXPECT_EQ(crossColumns(down), juce::Range<int>(33, 47));

    // The centre, where both strokes cross, is fully covered.
    EXPECT_EQ(up.getPixelAt(39, 19), juce::Colour(0xFF000000));
    EXPECT_EQ(up.getPixelAt(40, 20), juce::Colour(0xFF000000));
    // Under the mouse, the fully covered centre turns grey instead of black.
    EXPECT_EQ(hover.getPixelAt(40, 20), juce::Colour(0xFF5F5F5F));
    // No background.
    EXPECT_EQ(up.getPixelAt(2, 2).getAlpha(), 0);
    // The top row is transparent both at the corner and at mid-width, above the cross.
    EXPECT_EQ(up.getPixelAt(40, 2).getAlpha(), 0);
}

namespace
{
// The result of drawing a title bar: the image, and the box around every pixel that is not plain
// fill.
struct TitleBarDrawing
{
    juce::Image image;
    juce::Rectangle<int> text; // bounding box of the title's pixels
};

// The window is never put on the desktop and is only used as the source of the title. The
// look-and-feel draws a 46-px bar into a transparent image with no icon, and the scan then takes
// everything that is not the fill as the title text.
TitleBarDrawing drawTitleBar(UpdaterLookAndFeel& lookAndFeel, const juce::String& title, int windowWidth,
                             int titleSpaceX, int titleSpaceW, bool textOnLeft)
{
    juce::DocumentWindow window(title, juce::Colour(0xFFF7F7F7), juce::DocumentWindow::closeButton, false);
    window.setSize(windowWidth, 120);
    // This is the fill expected for a window that is not active, so every pixel of another colour
    // is counted as text.
    const juce::Colour fill = juce::Colour(0xFFF7F7F7).contrasting(0.02f); // not the active window

    TitleBarDrawing drawing{juce::Image(juce::Image::ARGB, windowWidth, 46, true), {}};
    {
        juce::Graphics g(drawing.image);
        lookAndFeel.drawDocumentWindowTitleBar(window, g, windowWidth, 46, titleSpaceX, titleSpaceW, nullptr,
                                               textOnLeft);
    }
    // The start values are inverted, so a bar with no text gives an empty rectangle and the test's
    // ASSERT catches it.
    int left = windowWidth, right = -1, top = 46, bottom = -1;
    for (int y = 0; y < 46; ++y)
        for (int x = 0; x < windowWidth; ++x)
            if (drawing.image.getPixelAt(x, y) != fill)
            {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // right and bottom are raised by one, because leftTopRightBottom takes exclusive edges.
    drawing.text = juce::Rectangle<int>::leftTopRightBottom(left, top, right + 1, bottom + 1);
    return drawing;
}
} // namespace

TEST(TitleBar, FlatFillWithTheBoldTitleCentredOnTheWholeWindow)
{
    UpdaterLookAndFeel lookAndFeel;
    // A title space pushed to the left and the text-on-left flag move nothing.
    for (const bool textOnLeft : {false, true})
    {
        // The title space runs from x 0 to 440, so its centre is 220, left of the window centre at
        // 250.
        const TitleBarDrawing drawing = drawTitleBar(lookAndFeel, "Auto Update", 500, 0, 440, textOnLeft);
        UiTest::saveSnapshot(drawing.image, "title-bar");
        EXPECT_EQ(drawing.image.getPixelAt(0, 0), juce::Colour(0xFFF7F7F7).contrasting(0.02f));
        EXPECT_EQ(drawing.image.getPixelAt(499, 45), juce::Colour(0xFFF7F7F7).contrasting(0.02f));
        ASSERT_FALSE(drawing.text.isEmpty());
        // The text is within 2 px of 250, not 220, so the title is centred on the window rather
        // than on the space.
        EXPECT_NEAR(drawing.text.getCentreX(), 250, 2) << textOnLeft;
        // 23 is half of the 46-px bar.
        EXPECT_NEAR(drawing.text.getCentreY(), 23, 3);
        // Bold text of 46 * 0.4 = 18.4 px: capitals about 13 px tall.
        EXPECT_GE(drawing.text.getHeight(), 11);
        EXPECT_LE(drawing.text.getHeight(), 19);
    }
}

TEST(TitleBar, LongTitleIsCutToTheTitleSpace)
{
    UpdaterLookAndFeel lookAndFeel;
    // Only the width of the title space, 100 px, limits the text; its position at x 0 is ignored.
    const TitleBarDrawing drawing =
        drawTitleBar(lookAndFeel, "A title far longer than the space left for it", 300, 0, 100, false);
    UiTest::saveSnapshot(drawing.image, "title-bar-long");
    // A box of 100 px centred on 300: x 100 .. 200.
    EXPECT_GE(drawing.text.getX(), 100);
    EXPECT_LE(drawing.text.getRight(), 200);
}
