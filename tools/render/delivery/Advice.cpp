/*
 * Turns the outcome of a loudness search, together with the user's plug-in settings, into plain
 * advice. userSettingsOf reads the parameters once into a UserSettings. targetShortfall picks its
 * wording from the reason the search stopped, then adds only suggestions the user has not already
 * used up, built by louderThanTheRange and moreClipDrive. deltaRefusal says why delta output
 * cannot be delivered. The range ends are read from the engine's parameter table at compile time,
 * so advice follows any change to those ranges.
 */
#include "tools/render/delivery/Advice.h"

#include "tools/render/hosting/PluginSettings.h"

#include "engine/Parameters.h"

namespace render
{
namespace
{
// Range ends come from the parameter table at compile time; suggestions are checked against them
// so advice never points past an end.
constexpr float highestCeilingDb = orvo::parameterRow (ParamIds::ceiling).maximum;
constexpr float lowestThresholdDb = orvo::parameterRow (ParamIds::threshold).minimum;
constexpr float largestClipDriveDb = orvo::parameterRow (ParamIds::clipDrive).maximum;
// Clip drive grows by this step: from 0 a suggestion gives 6, from 9 it gives 15, capped at the
// maximum.
constexpr float clipDriveStepDb = 6.0f;
constexpr float shortReleaseMs = 50.0f;
// Compared with user.mode as text; when they match, the mode suggestion is left out.
const juce::String loudestMode = "Loud";

juce::String dB (double value, int decimals = 1)
{
    return juce::String (value, decimals) + " dB";
}

juce::String signedDb (double value)
{
    return (value >= 0.0 ? "+" : "") + dB (value);
}

juce::String lufsText (double value)
{
    return juce::String (value, 1) + " LUFS";
}

// "a, b or c".
juce::String either (const juce::StringArray& choices)
{
    // With no choice this gives an empty string, and with one choice it gives that choice alone,
    // with no " or ".
    if (choices.size() <= 1)
        return choices.joinIntoString ("");
    // For {"a","b","c"} the first two are joined with ", " (start 0, count 2), then " or c" is
    // added.
    return choices.joinIntoString (", ", 0, choices.size() - 1) + " or " + choices[choices.size() - 1];
}

// More clip drive, unless it is already at its end.
std::optional<juce::String> moreClipDrive (const UserSettings& user)
{
    // A drive within 0.05 dB of the maximum counts as at its end, so the advice never offers a
    // step that adds next to nothing.
    if (user.clipDriveDb >= largestClipDriveDb - 0.05f)
        return std::nullopt;
    // Below one step the suggestion jumps to the step itself (2 gives 6); otherwise it adds one
    // step (8 gives 14), never past the maximum.
    const auto next =
        juce::jmin (largestClipDriveDb,
                    user.clipDriveDb < clipDriveStepDb ? clipDriveStepDb : user.clipDriveDb + clipDriveStepDb);
    // "add" when the drive is at zero, "more" when some is set; the suggested value is printed
    // with no decimals.
    return juce::String (user.clipDriveDb > 0.0f ? "more clip drive" : "add clip drive")
           + " (--set clipdrive=" + juce::String (next, 0) + ")";
}

juce::String ceilingNote (const UserSettings& user, float ceilingUsedDb)
{
    // Empty when the render kept the user's ceiling, so callers can append the note
    // unconditionally.
    if (ceilingUsedDb >= user.ceilingDb)
        return {};
    return " The true-peak limit needed the ceiling lowered from " + dB (user.ceilingDb) + " to " + dB (ceilingUsedDb)
           + ", which costs loudness: the target and the limit cannot both be met.";
}

juce::String whatIsLeft (const juce::StringArray& suggestions, const juce::String& exhausted)
{
    // The leading space lets this follow an earlier sentence directly.
    if (suggestions.isEmpty())
        return " " + exhausted;
    return " To go louder, " + either (suggestions) + ".";
}

// Every setting that adds loudness and that the user has not yet turned to its end.
juce::String louderThanTheRange (const UserSettings& user, float ceilingUsedDb)
{
    juce::StringArray suggestions;
    // A ceiling the limit pulled down cannot be raised while the limit stands.
    if (user.ceilingDb < highestCeilingDb && ceilingUsedDb >= user.ceilingDb)
        suggestions.add ("raise the ceiling (--set ceiling=" + juce::String (highestCeilingDb, 0) + ")");
    if (const auto drive = moreClipDrive (user))
        suggestions.add (*drive);
    if (user.mode != loudestMode)
        suggestions.add ("choose the loudest mode (--set mode=" + loudestMode + ")");
    return whatIsLeft (suggestions,
                       "The ceiling, the clip drive and the mode already give all the loudness they can: aim lower, "
                       "or give --closest for the loudest file.");
}
} // namespace

// Switch parameters are stored as numbers; any value above 0.5 counts as on.
UserSettings userSettingsOf (const PluginSettings& settings, std::optional<double> trimDb)
{
    UserSettings user;
    user.ceilingDb = settings.get (ParamIds::ceiling);
    user.clipDriveDb = settings.get (ParamIds::clipDrive);
    user.releaseMs = settings.get (ParamIds::release);
    user.mode = settings.text (ParamIds::mode);
    user.autoRelease = settings.get (ParamIds::autoRelease) > 0.5f;
    user.bypass = settings.get (ParamIds::bypass) > 0.5f;
    user.delta = settings.get (ParamIds::delta) > 0.5f;
    user.trimDb = trimDb;
    return user;
}

juce::String deltaRefusal (const UserSettings& user)
{
    // Empty when delta is off, so a caller can tell a refusal from no refusal.
    if (! user.delta)
        return {};
    return "delta is on (--set delta=on): the plug-in then outputs only what it takes away, the input minus the "
           "master, so there is no master to bring to a loudness target or a true-peak limit. Turn it off "
           "(--set delta=off), or render it without --target-lufs, --max-true-peak and --bits 16 to listen to it";
}

juce::String targetShortfall (
    const TargetSearchResult& s, const UserSettings& user, float ceilingUsedDb, double lufs, int finalRenders)
{
    juce::String words;
    // Nothing the threshold, the ceiling or the release do is heard.
    if (user.bypass)
        return "bypass is on (--set bypass=on), so the plug-in passes the input through untouched and no threshold "
               "or ceiling changes its loudness; the output reaches "
               + lufsText (lufs) + ". Turn it off (--set bypass=off).";

    switch (s.limit)
    {
        case SearchLimit::thresholdRange:
            // Three wordings: the search turned a quiet input up by itself (no --trim and a
            // positive trim), it could not turn the input up, or the user fixed the trim.
            if (! user.trimDb && s.loudestTrimDb > 0.0)
                words << "even at the end of the threshold's range (" << dB (lowestThresholdDb, 0)
                      << "), with the input turned up by " << signedDb (s.loudestTrimDb)
                      << " until its peaks reach full scale, the output reaches only " << lufsText (s.loudestLufs)
                      << ".";
            else if (! user.trimDb)
                words << "the threshold's range limited it: at its end (" << dB (lowestThresholdDb, 0)
                      << ") the output reaches " << lufsText (s.loudestLufs) << ".";
            else
            {
                words << "the threshold's range limited it: at its end (" << dB (lowestThresholdDb, 0)
                      << "), after your trim of " << signedDb (*user.trimDb) << ", the output reaches "
                      << lufsText (s.loudestLufs) << ".";
                // Only the hand-trim case suggests dropping --trim, because without it the search
                // may add trim of its own.
                words << " Leave --trim out and the search turns a quiet input up as far as its peaks allow.";
            }
            words << louderThanTheRange (user, ceilingUsedDb);
            break;
        case SearchLimit::release:
        {
            // The loudest point was reached before the end of the threshold's range; past it,
            // deeper limiting made the output quieter.
            words << "the release limited it: the output is loudest (" << lufsText (s.loudestLufs) << ") at threshold "
                  << dB (s.loudestThresholdDb);
            if (s.loudestTrimDb > 0.0)
                words << " with the input turned up by " << signedDb (s.loudestTrimDb);
            words << " and gets quieter with more limiting, because "
                  << (user.autoRelease ? "the automatic release slows as limiting deepens."
                                       : "the release lets the gain back too slowly.");
            juce::StringArray suggestions;
            // Automatic release gets a fixed short release; a fixed release gets one only when it
            // is longer than 50 ms, with a 0.05 ms tolerance.
            if (user.autoRelease)
                suggestions.add ("set a fixed, shorter release (--set autorelease=off --set release="
                                 + juce::String (shortReleaseMs, 0) + "ms)");
            else if (user.releaseMs > shortReleaseMs + 0.05f)
                suggestions.add ("set a shorter release (--set release=" + juce::String (shortReleaseMs, 0) + "ms)");
            if (const auto drive = moreClipDrive (user))
                suggestions.add (*drive);
            words << whatIsLeft (suggestions,
                                 "The release is already short and the clip drive at its end: aim lower, or give "
                                 "--closest for the loudest file.");
            break;
        }
        case SearchLimit::trimRange:
            // Returns straight away, so no ceiling note is added: this case is about a render that
            // was too loud.
            words << (user.trimDb ? "the trim given by hand (" + signedDb (*user.trimDb)
                                        + ") leaves the output louder than the target at threshold 0 dB. "
                                          "Give a deeper --trim or leave it out."
                                  : juce::String ("even a trim of -40 dB leaves the output louder than the target."));
            return words;
        // The search named no limit: report the measured loudness to two decimals and how many
        // final renders were tried.
        case SearchLimit::none:
        case SearchLimit::failed:
            words << "the delivered file measures " << juce::String (lufs, 2) << " LUFS, off the target after "
                  << finalRenders << " renders.";
            break;
    }
    // The ceiling note is added for the cases that break out of the switch, but not after the
    // earlier returns.
    return words + ceilingNote (user, ceilingUsedDb);
}
} // namespace render
