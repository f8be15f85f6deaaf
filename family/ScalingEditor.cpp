#include "family/ScalingEditor.h"

#include "family/FamilyPalette.h"
#include "family/SettingsFile.h"

#include <cmath>
#include <limits>

namespace
{
constexpr double defaultScale = 1.0;
constexpr double smallestScale = 0.7;
constexpr double largestScale = 2.5;

// Window limits as integer fractions of the natural size.
constexpr int minNumerator = 7, minDenominator = 10;
constexpr int maxNumerator = 5, maxDenominator = 2;

// The share of the screen a restored scale may fill: the rest is left for the
// host's title bar, menus and borders around the editor.
constexpr double screenShare = 0.9;

double storedScale()
{
    const double scale = family::ScalingEditor::sharedOptions()->getDoubleValue (family::keys::scale, defaultScale);
    // A corrupt file can hold "nan" or "inf"; like any bad setting it reads
    // as the default rather than poisoning the window size.
    if (! std::isfinite (scale))
        return defaultScale;
    return juce::jlimit (smallestScale, largestScale, scale);
}
} // namespace

namespace family
{
ScalingEditor::ScalingEditor (juce::AudioProcessor& processorToEdit, std::unique_ptr<juce::Component> contentToHold)
    : juce::AudioProcessorEditor (processorToEdit)
    , content (contentToHold != nullptr ? std::move (contentToHold) : std::make_unique<juce::Component>())
{
    baseWidth = std::max (content->getWidth(), 1);
    baseHeight = std::max (content->getHeight(), 1);

    addAndMakeVisible (holder);
    holder.addAndMakeVisible (*content);
    holder.setSize (baseWidth, baseHeight);
    content->setBounds (0, 0, baseWidth, baseHeight);
    setOpaque (true);

    setConstrainer (&sizeRules);
    setResizable (true, true);
    applyLimits();

    scale = std::min (storedScale(), largestScaleOnScreen());
    requestSize();
}

ScalingEditor::~ScalingEditor()
{
    // Only a scale the user chose is kept, never one a host's window forced.
    if (userChoseScale)
        writeSetting (sharedSettingsOptions(), keys::scale, scale);
}

std::unique_ptr<juce::PropertiesFile> ScalingEditor::sharedOptions()
{
    return openSettings (sharedSettingsOptions());
}

void ScalingEditor::paint (juce::Graphics& g)
{
    // What shows around the content when the window has another shape: the
    // editor's own backdrop, a fall from background to backgroundDeep over
    // its height, carried on to the window's edges.
    const auto& palette = familyPalette (*content);
    g.setGradientFill (juce::ColourGradient (palette.background,
                                             0.0f,
                                             shownArea.getY(),
                                             palette.backgroundDeep,
                                             0.0f,
                                             shownArea.getBottom(),
                                             false));
    g.fillAll();
}

void ScalingEditor::resized()
{
    const int width = getWidth(), height = getHeight();
    if (width <= 0 || height <= 0)
        return;

    const double widthScale = (double) width / baseWidth;
    const double heightScale = (double) height / baseHeight;
    const bool asked = width == juce::roundToInt (baseWidth * scale) && height == juce::roundToInt (baseHeight * scale);
    const bool contentShape = std::abs (height - baseHeight * widthScale) <= 1.0;
    if (sizeRules.userDragging)
    {
        scale = widthScale;
        userChoseScale = true;
    }
    else if (! asked && contentShape)
    {
        scale = widthScale;
    }

    const double shown = std::min ({ scale, widthScale, heightScale });
    const auto left = (float) std::round ((width - baseWidth * shown) / 2.0);
    const auto top = (float) std::round ((height - baseHeight * shown) / 2.0);
    holder.setTransform (juce::AffineTransform::scale ((float) shown).translated (left, top));
    holder.setBounds (0, 0, baseWidth, baseHeight);
    shownArea = { left, top, (float) (baseWidth * shown), (float) (baseHeight * shown) };
}

void ScalingEditor::setContentSize (int width, int height)
{
    baseWidth = std::max (width, 1);
    baseHeight = std::max (height, 1);

    holder.setSize (baseWidth, baseHeight);
    content->setBounds (0, 0, baseWidth, baseHeight);
    applyLimits();

    scale = std::min (scale, largestScaleOnScreen());
    requestSize();
}

void ScalingEditor::requestSize()
{
    const int width = juce::roundToInt (baseWidth * scale);
    const int height = juce::roundToInt (baseHeight * scale);
    if (width == getWidth() && height == getHeight())
        resized();
    else
        setSize (width, height);
}

void ScalingEditor::applyLimits()
{
    sizeRules.setFixedAspectRatio ((double) baseWidth / (double) baseHeight);
    sizeRules.setSizeLimits (baseWidth * minNumerator / minDenominator,
                             baseHeight * minNumerator / minDenominator,
                             baseWidth * maxNumerator / maxDenominator,
                             baseHeight * maxNumerator / maxDenominator);
}

bool ScalingEditor::hostSetsSize() const noexcept
{
    return processor.wrapperType == juce::AudioProcessor::wrapperType_LV2;
}

double ScalingEditor::largestScaleOnScreen() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display =
        getPeer() != nullptr ? displays.getDisplayForRect (getScreenBounds()) : displays.getPrimaryDisplay();
    if (display == nullptr || display->userArea.isEmpty())
        return std::numeric_limits<double>::infinity();
    return screenShare
           * std::min ((double) display->userArea.getWidth() / baseWidth,
                       (double) display->userArea.getHeight() / baseHeight);
}

void ScalingEditor::SizeRules::checkBounds (juce::Rectangle<int>& bounds,
                                            const juce::Rectangle<int>& previous,
                                            const juce::Rectangle<int>& limits,
                                            bool stretchingTop,
                                            bool stretchingLeft,
                                            bool stretchingBottom,
                                            bool stretchingRight)
{
    if (frame.hostSetsSize() && ! userDragging)
        return;
    ComponentBoundsConstrainer::checkBounds (bounds,
                                             previous,
                                             limits,
                                             stretchingTop,
                                             stretchingLeft,
                                             stretchingBottom,
                                             stretchingRight);
}

void ScalingEditor::SizeRules::resizeEnd()
{
    userDragging = false;

    // An LV2 host may have put back a size of its own during the drag, which
    // the drag's rules then bent: the frame takes the host's window again.
    if (auto* window = frame.getParentComponent(); window != nullptr && frame.hostSetsSize())
    {
        const auto area = frame.getLocalArea (window, window->getLocalBounds()).withPosition (frame.getPosition());
        if (area != frame.getBounds())
            frame.setBounds (area);
    }
}
} // namespace family
