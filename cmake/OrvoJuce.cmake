# JUCE is compiled once, here, into one static library. Every JUCE config
# flag lives in this file and is re-exported to all consumers so that every
# target sees the same module configuration.

add_library(orvo_juce STATIC)

# The Windows build carries the plug-in alone, which reads no audio files.
set(ORVO_JUCE_FLAC 1)
set(ORVO_JUCE_SYSTEM_LIBS flac libpng libjpeg zlib)
if(WIN32)
    set(ORVO_JUCE_FLAC 0)
    set(ORVO_JUCE_SYSTEM_LIBS libpng libjpeg zlib)
endif()

target_link_libraries(orvo_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_basics
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_audio_devices
        juce::juce_audio_utils
        juce::juce_dsp
    PUBLIC
        juce::juce_recommended_config_flags)

target_compile_definitions(orvo_juce
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_XRANDR=1
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_VST=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=0
        JUCE_ALSA=1
        JUCE_JACK=1
        # JUCE compiled apart from the plug-in target does not see its name.
        "JUCE_JACK_CLIENT_NAME=\"RO Dizedad\""
        JUCE_USE_CDREADER=0
        JUCE_USE_CDBURNER=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_USE_FLAC=${ORVO_JUCE_FLAC}
        JUCE_INCLUDE_FLAC_CODE=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    INTERFACE
        $<TARGET_PROPERTY:orvo_juce,COMPILE_DEFINITIONS>)

# SYSTEM: our -Werror must not trip over JUCE's own headers.
target_include_directories(orvo_juce SYSTEM
    INTERFACE
        $<TARGET_PROPERTY:orvo_juce,INCLUDE_DIRECTORIES>)

# Debian's JUCE builds its codecs and image formats against the system
# libraries instead of the copies bundled with JUCE.
pkg_check_modules(ORVO_SYSTEM_LIBS REQUIRED IMPORTED_TARGET ${ORVO_JUCE_SYSTEM_LIBS})
target_link_libraries(orvo_juce PUBLIC PkgConfig::ORVO_SYSTEM_LIBS)

set_target_properties(orvo_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
