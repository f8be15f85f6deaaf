#pragma once

#include "tools/render/io/LossyCodec.h"
#include "tools/render/measure/LoudnessMeter.h"
#include "tools/render/measure/TruePeakChecker.h"

#include <optional>

namespace render
{
// What one codec made of a delivered file.
struct CodecReading
{
    LossyCodec codec = LossyCodec::aac;
    double truePeakDb = 0.0; // of the decode, the higher of libebur128's and the tool's own reading
    int codecRate = 0;       // the rate the codec ran at
};

// Encodes a delivered file with one codec as it is written, decodes it and
// reads the decode's true peak at the master's rate with both meters the
// master is held by, so that the two readings compare.
class CodecPeakCheck final : public AudioSink
{
public:
    bool prepare (LossyCodec codec,
                  int numChannels,
                  double sampleRate,
                  const std::optional<juce::File>& preview,
                  juce::String& error);
    bool write (const juce::AudioBuffer<float>& block, juce::String& error) override;
    // After the last block: drains the codec and finishes the readings.
    bool finish (juce::String& error);
    CodecReading reading() const;
    bool commitPreview (juce::String& error);

private:
    LossyCodec codec = LossyCodec::aac;
    LoudnessMeter truePeak;
    TruePeakChecker ownPeak;
    SinkSet decoded{ &truePeak, &ownPeak };
    std::unique_ptr<LossyRoundTrip> roundTrip;
};

// The decoded readings of several tracks together: each codec's highest.
std::vector<CodecReading> highestPerCodec (const std::vector<std::vector<CodecReading>>& tracks);

// A codec over a delivery's final renders: its decode's true peak in the
// file delivered, and the highest ceiling tried at which the decode held the
// limit (none when it never did).
struct CodecOutcome
{
    CodecReading delivered;
    std::optional<float> heldAtCeilingDb;
};

// Notes one final render's readings, made with ceilingDb, into outcomes.
void noteCodecReadings (std::vector<CodecOutcome>& outcomes,
                        const std::vector<CodecReading>& readings,
                        float ceilingDb,
                        double limitDb);
} // namespace render
