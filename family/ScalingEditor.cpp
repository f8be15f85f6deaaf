#include "family/ScalingEditor.h"

#include "family/SettingsFile.h"

#include <cmath>

namespace
{
constexpr double defaultScale = 1.0;
constexpr double smallestScale = 0.7;
constexpr double largestScale = 2.5;

// Window limits as integer fractions of the natural size.
constexpr int minNumerator = 7, minDenominator = 10;
constexpr int maxNumerator = 5, maxDenominator = 2;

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

    setResizable (true, true);
    applyLimits();

    const double scale = storedScale();
    setSize (juce::roundToInt (baseWidth * scale), juce::roundToInt (baseHeight * scale));
}

ScalingEditor::~ScalingEditor()
{
    writeSetting (sharedSettingsOptions(), keys::scale, currentScale());
}

std::unique_ptr<juce::PropertiesFile> ScalingEditor::sharedOptions()
{
    return openSettings (sharedSettingsOptions());
}

void ScalingEditor::resized()
{
    const float s = (float) getWidth() / (float) baseWidth;
    holder.setTransform (juce::AffineTransform::scale (s));
    holder.setBounds (0, 0, baseWidth, baseHeight);
}

void ScalingEditor::setContentSize (int width, int height)
{
    const double oldScale = currentScale();
    baseWidth = std::max (width, 1);
    baseHeight = std::max (height, 1);

    holder.setSize (baseWidth, baseHeight);
    content->setBounds (0, 0, baseWidth, baseHeight);
    applyLimits();

    setSize (juce::roundToInt (baseWidth * oldScale), juce::roundToInt (baseHeight * oldScale));
}

void ScalingEditor::applyLimits()
{
    if (auto* sizeRules = getConstrainer())
        sizeRules->setFixedAspectRatio (baseHeight > 0 ? (double) baseWidth / (double) baseHeight : 0.0);

    setResizeLimits (baseWidth * minNumerator / minDenominator,
                     baseHeight * minNumerator / minDenominator,
                     baseWidth * maxNumerator / maxDenominator,
                     baseHeight * maxNumerator / maxDenominator);
}

double ScalingEditor::currentScale() const
{
    return (double) getWidth() / (double) baseWidth;
}
} // namespace family
