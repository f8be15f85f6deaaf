#pragma once

// The pop-up help texts of the editor's own controls, in the words the user reads;
// a parameter's help is in its row of the parameter table.
namespace editorHelp
{
inline constexpr const char* lookahead =
    "How far ahead the limiter looks. Shorter lets the hits through sooner and snappier; longer is smoother, most of "
    "all on the bass. (The delay your music software is told about does not change.)";
inline constexpr const char* bassView =
    "What Split bass is doing, in dB taken off at the deepest: the top bar is the bass (below about 140 Hz), the "
    "lower one is everything else. Turn Bass up and the bass is turned down less, the rest more.";
inline constexpr const char* clipMode =
    "Soft rounds the peaks as it clips them; Hard cuts them off flat: louder and brighter, but harsher.";
inline constexpr const char* theme = "Switch light / dark";
inline constexpr const char* help = "Pop-up help: on or off";
inline constexpr const char* compact =
    "A small window with only how the limiter is reading: the reduction, the peaks and the loudness. Leave it open "
    "on the master bus while you mix. Press Full to come back to the whole window.";
} // namespace editorHelp
