/*
 * Keeps a fixed table of delivery profiles and offers lookup, merging and listing over it. A name
 * from --profile is found with profileNamed; applyProfile then fills only the option fields the
 * user left unset, and noteProfile copies the profile's name and description into a report.
 * describeProfiles and profileNames read the same table, so a new row shows in both lists.
 */
#include "tools/render/cli/Profiles.h"

namespace render
{
namespace
{
constexpr double cdRate = 44100.0, broadcastRate = 48000.0;

// Gives the figure with one decimal and its unit, -14 becoming "-14.0 LUFS", or the given word,
// such as "none" or "ceiling", when the value is absent.
juce::String figure (const std::optional<double>& value, const char* unit, const char* otherwise)
{
    return value ? juce::String (*value, 1) + " " + unit : juce::String (otherwise);
}
} // namespace

const std::vector<DeliveryProfile>& deliveryProfiles()
{
    using C = LossyCodec;
    // Built once on first use, so the pointers profileNamed returns stay valid for the rest of the
    // run; an empty optional leaves that figure to the user's options or the input.
    static const std::vector<DeliveryProfile> profiles{
        { "streaming",
          "streaming services: their normalisation level and true-peak recommendation",
          -14.0,
          -1.0,
          WordLength::int24,
          std::nullopt,
          { C::aac, C::opus, C::vorbis } },
        { "loud-streaming",
          "a louder streaming master: -2 dBTP for masters above -14 LUFS, at the players' loud level",
          -11.0,
          -2.0,
          WordLength::int24,
          std::nullopt,
          { C::aac, C::opus, C::vorbis } },
        { "cd",
          "CD: 44.1 kHz, 16 bits with TPDF dither; no loudness norm, the limit is the ceiling",
          std::nullopt,
          std::nullopt,
          WordLength::int16,
          cdRate,
          {} },
        { "ebu-r128", "EBU R 128 broadcast", -23.0, -1.0, WordLength::int24, broadcastRate, {} },
        { "atsc-a85", "ATSC A/85 broadcast (LKFS are LUFS)", -24.0, -2.0, WordLength::int24, broadcastRate, {} },
        { "podcast",
          "podcasts, usually heard as MP3 or AAC",
          -16.0,
          -1.0,
          WordLength::int24,
          std::nullopt,
          { C::mp3, C::aac } },
    };
    return profiles;
}

const DeliveryProfile* profileNamed (const juce::String& name)
{
    // Trims and ignores case, so " CD " finds the cd row; an unknown or empty name gives null.
    for (const auto& p : deliveryProfiles())
        if (name.trim().equalsIgnoreCase (p.name))
            return &p;
    return nullptr;
}

juce::String profileNames()
{
    juce::StringArray names;
    for (const auto& p : deliveryProfiles())
        names.add (p.name);
    // Joins every name but the last with commas and puts "and" before the last one.
    return names.joinIntoString (", ", 0, names.size() - 1) + " and " + names[names.size() - 1];
}

void applyProfile (const DeliveryProfile& profile, RenderOptions& options)
{
    // A figure comes from the profile only when the user left it unset: with --target-lufs -12 and
    // the streaming profile, the target stays -12 while the limit becomes -1.0 dBTP.
    if (! options.targetLufs)
        options.targetLufs = profile.targetLufs;
    if (! options.maxTruePeakDb)
        options.maxTruePeakDb = profile.maxTruePeakDb;
    if (! options.outputFormat.word)
        options.outputFormat.word = profile.word;
    if (! options.rate)
        options.rate = profile.rate;
    // Codec checks are taken as a whole, and only when the user asked for none.
    if (options.codecChecks.empty())
        options.codecChecks = profile.codecs;
}

void noteProfile (const RenderOptions& options, Report& report)
{
    if (const auto* profile = profileNamed (options.profile))
    {
        report.profile = profile->name;
        report.profileDescription = profile->description;
    }
}

juce::String describeProfiles()
{
    juce::String text = "Delivery profiles (--profile NAME); your own options override a profile's figures.\n"
                        "The figures are the published recommendations as of this writing.\n\n";
    text << "  " << juce::String ("NAME").paddedRight (' ', 16) << juce::String ("TARGET").paddedRight (' ', 12)
         << juce::String ("LIMIT").paddedRight (' ', 12) << juce::String ("WORD").paddedRight (' ', 8)
         << juce::String ("RATE").paddedRight (' ', 11) << "CODECS CHECKED\n";
    for (const auto& p : deliveryProfiles())
    {
        juce::StringArray codecs;
        for (auto c : p.codecs)
            codecs.add (specOf (c).name);
        text << "  " << juce::String (p.name).paddedRight (' ', 16)
             << figure (p.targetLufs, "LUFS", "none").paddedRight (' ', 12)
             << figure (p.maxTruePeakDb, "dBTP", "ceiling").paddedRight (' ', 12)
             << (p.word ? juce::String (bitsOf (*p.word)) + "-bit" : juce::String ("input")).paddedRight (' ', 8)
             << (p.rate ? juce::String (*p.rate / 1000.0, 1) + " kHz" : juce::String ("input")).paddedRight (' ', 11)
             << (codecs.isEmpty() ? juce::String ("none") : codecs.joinIntoString (",")) << "\n";
        text << "  " << juce::String().paddedRight (' ', 16) << p.description << "\n";
    }
    return text;
}
} // namespace render
