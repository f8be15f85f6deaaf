#pragma once

// The pop-up help texts of the editor's controls, in the words the user reads.
namespace editorHelp
{
inline constexpr const char* threshold =
    "Turn it down to push the sound into the limiter: the lower the threshold, the louder it gets and the harder "
    "the limiter works. (Everything above the threshold is brought down to the ceiling.)";
inline constexpr const char* clipDrive =
    "Turns the sound up into a soft clipper (it clips at 0 dB), which shaves the highest peaks before the limiter "
    "sees them, so the limiter has less to do. The upper picture shows what it takes off. Start low.";
inline constexpr const char* attack =
    "How fast the limiter reacts to sound that stays loud. Short: it clamps down at once (denser, rounder hits). "
    "Long: hits go through and only what stays loud is caught (punchier). At the top (seconds) only the brick wall "
    "works, which catches every peak either way.";
inline constexpr const char* release =
    "How fast it lets go, when Auto is off. From a single millisecond to ten seconds.";
inline constexpr const char* bass =
    "With Split bass on: the more you turn it up, the more low end there is. The bass (below about 140 Hz) is "
    "turned down less and the rest takes the difference, and the sound still stops at the ceiling. At 0% everything "
    "is turned down together, as when Split bass is off. The two bars show what the bass and the rest are given.";
inline constexpr const char* lookahead =
    "How far ahead the limiter looks. Shorter lets the hits through sooner and snappier; longer is smoother, most of "
    "all on the bass. (The delay your music software is told about does not change.)";
inline constexpr const char* bite =
    "A smooth, very wide lift of the mids and high mids, centred on 3 kHz and reaching from about 1 to 8 kHz (a bell "
    "at Q 0.2), with a small scoop in the low mids, and a little saturation in the same region only (about 1.2 to 6 "
    "kHz, nothing below), which adds warm harmonics and body to the upper mids and grows with the level. It gives a "
    "mix presence and makes it feel louder, without edge. The limiter still holds the same ceiling, so what you hear "
    "change is the tone and the feel of loudness, not the peak.";
inline constexpr const char* ceiling =
    "The highest peak that comes out (true peak, so it holds after a converter or an encoder).";
inline constexpr const char* mode =
    "How the limiter works inside (the knobs stay where you put them). Clean: only the gain moves, the most "
    "transparent. Punch: the very tips of the hits are taken off by a soft clipper instead of ducking everything "
    "around them, so the body is louder and the hits keep their snap. Loud: the same with more of it, the loudest "
    "and the most color.";
inline constexpr const char* bassView =
    "What Split bass is doing, in dB taken off at the deepest: the top bar is the bass (below about 140 Hz), the "
    "lower one is everything else. Turn Bass up and the bass is turned down less, the rest more.";
inline constexpr const char* autoRelease =
    "Let the limiter choose the release from the music: short for a lone peak, longer when it has been working hard.";
inline constexpr const char* split =
    "Divide the sound at about 140 Hz so that you can have more or less low end with the limiter (see Bass). Off, "
    "the whole sound is turned down together, which is the most transparent.";
inline constexpr const char* match =
    "Bring the sound back down after the clipper by as much as you drove it up, so the clipper catches the peaks "
    "without sending a hotter signal into the limiter.";
inline constexpr const char* clipMode =
    "Soft rounds the peaks as it clips them; Hard cuts them off flat: louder and brighter, but harsher.";
inline constexpr const char* theme = "Switch light / dark";
inline constexpr const char* help = "Pop-up help: on or off";
inline constexpr const char* compact =
    "A small window with only how the limiter is reading: the reduction, the peaks and the loudness. Leave it open "
    "on the master bus while you mix. Press Full to come back to the whole window.";
} // namespace editorHelp
