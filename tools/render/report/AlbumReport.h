#pragma once

#include "tools/render/report/Report.h"

namespace render
{
// One track of an album as rendered with the album's shared setting.
struct AlbumTrackFigures
{
    juce::String inputPath, outputPath, outputFormat;
    double sampleRate = 0.0, seconds = 0.0;
    int channels = 0;
    LoudnessMeasurement input, output;
    double ownTruePeakDb = 0.0;
    FeedTrace readings; // the plug-in's reductions on this track

    // How much louder the track came out, in LU.
    double loudnessChange() const { return output.integratedLufs - input.integratedLufs; }
};

struct AlbumReport
{
    Report shared;                            // the plug-in, the settings, target, limit, trim and ceiling
    double inputLufs = 0.0, outputLufs = 0.0; // the album's, gated over every track as one programme
    double ebur128PeakDb = 0.0, ownPeakDb = 0.0;
    std::vector<AlbumTrackFigures> tracks;
};

// Said when the shared setting changes the loudness differences between
// tracks by more than maxSpreadChangeLu (louder tracks limited harder); empty
// otherwise.
constexpr double maxSpreadChangeLu = 1.0;
juce::String albumBalanceWarning (const AlbumReport& album);

juce::String formatAlbumReport (const AlbumReport& album);
juce::String albumReportAsJson (const AlbumReport& album);
} // namespace render
