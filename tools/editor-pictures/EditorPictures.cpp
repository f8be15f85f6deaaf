// orvo-editor-pictures <folder>
//
// Runs a few seconds of music-like audio through a processor with the limiter
// and the clipper working, opens the editor as a host would (inside the
// scaling frame), steps its timer along with the audio, and writes pictures
// of the full and compact views in both themes, and the full view at 1.5x.

#include "editor/PluginEditor.h"
#include "family/ScalingEditor.h"
#include "family/SettingsFile.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace
{
constexpr double sampleRate = 48000.0;
// At 48 kHz a 480-sample block is 10 ms, so three blocks make the 30 ms between ticks.
constexpr int blockSize = 480;
constexpr int blocksPerTick = 3;      // 30 ms of audio between two timer ticks
constexpr double warmUpSeconds = 6.0; // more than the graphs' five seconds
constexpr double mixGain = 0.55;      // peaks just under full scale
constexpr double twoPi = 6.283185307179586;

// Kick, bass, hats and chords at 120 bpm, hot enough to work the limiter.
class MusicSource
{
public:
    // Writes channels 0 and 1, so the buffer needs two channels. position carries over between
    // calls, so consecutive blocks join into one continuous piece.
    void render (juce::AudioBuffer<float>& buffer)
    {
        // Half a second per beat is 120 bpm, or 24000 samples at 48 kHz.
        const double beat = 0.5 * sampleRate;
        const double roots[] = { 110.0, 87.31, 130.81, 98.0 };

        for (int i = 0; i < buffer.getNumSamples(); ++i, ++position)
        {
            const double t = (double) position / sampleRate;
            const double inBeat = std::fmod ((double) position, beat) / sampleRate;
            // Shifted by half a beat, so the hats peak midway between kicks.
            const double offBeat = std::fmod ((double) position + 0.5 * beat, beat) / sampleRate;
            // Each bar is four beats (2 s), and the bar index cycles through the four roots. For
            // example, position 96000 is bar 1 and takes 87.31 Hz.
            const int bar = (int) ((double) position / (4.0 * beat)) % 4;

            // The kick's pitch starts at 158 Hz (48 + 110) on the beat and falls toward 48 Hz as
            // its sweep decays.
            const double kick =
                std::exp (-inBeat * 14.0) * std::sin (twoPi * (48.0 + 110.0 * std::exp (-inBeat * 28.0)) * inBeat);
            // This is zero at position = beat, 3 x beat and so on, so the snare lands on the
            // second and fourth beats of each bar.
            const double snareEnvelope = std::fmod ((double) position + beat, 2.0 * beat) / sampleRate;
            const double snare = std::exp (-snareEnvelope * 22.0) * noise (rng) * 0.55;
            const double hat = std::exp (-offBeat * 70.0) * noise (rng) * 0.18;
            const double bass = 0.38 * std::sin (twoPi * roots[bar] * 0.5 * t);

            double chord = 0.0;
            for (const double ratio : { 2.0, 2.52, 3.0 })
                chord += 0.08 * std::sin (twoPi * roots[bar] * ratio * t + ratio);

            const double left = 1.05 * kick + snare + hat + bass + chord;
            const double right = 1.05 * kick + 0.9 * snare + 0.8 * hat + bass + 0.9 * chord;
            buffer.setSample (0, i, (float) (mixGain * left));
            buffer.setSample (1, i, (float) (mixGain * right));
        }
    }

private:
    long long position = 0;
    // A fixed seed gives the same noise, and so the same pictures, on every run.
    std::mt19937 rng{ 7 };
    std::uniform_real_distribution<double> noise{ -1.0, 1.0 };
};

// Takes the value in the parameter's own units and converts it to the 0..1 range that
// setValueNotifyingHost expects.
void setParameter (OrvoAudioProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// Processes audio for the given time, stepping the editor's timer about
// every 33 ms of it, as a host playing in real time would.
void play (OrvoAudioProcessor& processor, MusicSource& music, OrvoAudioProcessorEditor& editor, double seconds)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // For example, 6 s gives 600 blocks and 200 ticks. 0.5 s gives 50 blocks, with ticks after
    // blocks 3, 6, ... 48, which is 16 ticks.
    const int blocks = (int) (seconds * sampleRate / blockSize);

    for (int b = 0; b < blocks; ++b)
    {
        music.render (buffer);
        processor.processBlock (buffer, midi);

        if ((b + 1) % blocksPerTick == 0)
            editor.tick();
    }
}

bool writePng (juce::Component& frame, const juce::File& file)
{
    const auto image = frame.createComponentSnapshot (frame.getLocalBounds(), true, 1.0f);
    // FileOutputStream writes after any existing content, so the old picture is removed first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
        return false;
    std::printf ("%s (%d x %d)\n", file.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
    return true;
}

// Searches depth-first in child order. The first match wins, and a child's whole subtree is
// searched before its later siblings.
template <typename ComponentType>
ComponentType* findChild (juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (auto* found = dynamic_cast<ComponentType*> (child))
            return found;
        if (auto* found = findChild<ComponentType> (*child))
            return found;
    }
    return nullptr;
}

// Matches only TextButtons whose text equals the given string exactly, searched depth-first like
// findChild.
juce::Button* findButton (juce::Component& root, const juce::String& text)
{
    for (auto* child : root.getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child);
            button != nullptr && button->getButtonText() == text)
            return button;
        if (auto* found = findButton (*child, text))
            return found;
    }
    return nullptr;
}

// The theme is kept as a property on the processor's state tree rather than as a parameter. Each
// change in main is followed by some play time before the next picture.
void setTheme (OrvoAudioProcessor& processor, bool dark)
{
    processor.parameters.state.setProperty (family::keys::darkMode, dark, nullptr);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: orvo-editor-pictures <folder>\n");
        return 2;
    }

    // The frame reads and writes the per-user scale; keep the user's own
    // settings out of it.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("orvo-pictures-home");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    // HOME is changed before JUCE starts up, so everything the frame reads from then on sees the
    // temporary folder.
    juce::ScopedJuceInitialiser_GUI gui;

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "cannot create %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    OrvoAudioProcessor processor;
    // The channel counts and rate are fixed before prepareToPlay and before any processBlock call
    // in play.
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    setParameter (processor, ParamIds::threshold, -7.0f);
    setParameter (processor, ParamIds::clipDrive, 3.5f);
    setParameter (processor, ParamIds::split, 1.0f);
    setParameter (processor, ParamIds::bass, 40.0f);
    setParameter (processor, ParamIds::bite, 25.0f);
    setParameter (processor, ParamIds::mode, 1.0f);
    setTheme (processor, false);

    MusicSource music;
    std::unique_ptr<juce::AudioProcessorEditor> frame (processor.createEditor());
    // The frame wraps the product editor. Nothing here runs a message loop, so that editor's timer
    // is stepped only by play calling tick directly.
    auto* editor = findChild<OrvoAudioProcessorEditor> (*frame);
    if (editor == nullptr)
    {
        std::fprintf (stderr, "the frame holds no product editor\n");
        return 1;
    }

    bool ok = true;
    // The warm-up fills the graphs before the first picture is taken.
    play (processor, music, *editor, warmUpSeconds);
    ok &= writePng (*frame, folder.getChildFile ("full-light.png"));

    setTheme (processor, true);
    play (processor, music, *editor, 0.5);
    ok &= writePng (*frame, folder.getChildFile ("full-dark.png"));

    // For example, a 900 x 600 frame becomes 1350 x 900. It is scaled back afterwards, so the
    // compact pictures start from the original size.
    frame->setSize (juce::roundToInt (frame->getWidth() * 1.5), juce::roundToInt (frame->getHeight() * 1.5));
    play (processor, music, *editor, 0.5);
    ok &= writePng (*frame, folder.getChildFile ("full-dark-150.png"));
    frame->setSize (juce::roundToInt (frame->getWidth() / 1.5), juce::roundToInt (frame->getHeight() / 1.5));

    // If no button reads Compact, the compact pictures show whichever view is current.
    if (auto* compactButton = findButton (*frame, "Compact"))
        compactButton->onClick();
    play (processor, music, *editor, 1.0);
    ok &= writePng (*frame, folder.getChildFile ("compact-dark.png"));

    setTheme (processor, false);
    play (processor, music, *editor, 0.5);
    ok &= writePng (*frame, folder.getChildFile ("compact-light.png"));

    // The editor is destroyed before the processor releases its resources. The exit code is 1 if
    // any of the five pictures failed.
    frame.reset();
    processor.releaseResources();
    home.deleteRecursively();
    return ok ? 0 : 1;
}
