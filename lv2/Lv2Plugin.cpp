/*
 * Puts one JUCE processor behind the LV2 plug-in calls. create checks the host's features and
 * sample rate, and the constructor maps the state URIDs and prepares the processor for a fixed
 * block length. connect records the host's port buffers by index, as PortLayout numbers them. run
 * applies the control ports once, then passes the audio through a scratch buffer in pieces no
 * longer than that length, and refreshes the latency output afterwards. save and restore move the
 * processor's state blob as base64 text under one key, and restore then has the control ports
 * adopt the restored values.
 */
#include "lv2/Lv2Plugin.h"

#include "family/StateText.h"
#include "lv2/BlockLength.h"

#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include <lv2/atom/atom.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lv2
{
namespace
{
// Walks the host's null-terminated feature array and returns the data of the first feature whose
// URI matches; a null array or no match gives null, so an optional feature simply comes back
// absent.
const void* featureData (const LV2_Feature* const* features, const char* uri)
{
    for (auto* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return (*f)->data;
    return nullptr;
}

std::unique_ptr<juce::AudioProcessor> createProcessor()
{
    auto processor = juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_LV2);
    // Every bus is enabled here, so the channel totals that PortLayout and the scratch buffer are
    // sized from include all buses.
    processor->enableAllBuses();
    return processor;
}
} // namespace

std::unique_ptr<Lv2Plugin> Lv2Plugin::create (double sampleRate, const LV2_Feature* const* features)
{
    auto* map = static_cast<LV2_URID_Map*> (const_cast<void*> (featureData (features, LV2_URID__map)));
    // The map is required because the constructor maps its keys and types through it. A rate
    // outside 1 kHz to 1 MHz fails the comparison and gives null, and so does a NaN, since every
    // comparison with NaN is false.
    if (map == nullptr || ! (sampleRate >= 1000.0 && sampleRate <= 1.0e6))
        return nullptr;
    const auto* options = static_cast<const LV2_Options_Option*> (featureData (features, LV2_OPTIONS__options));
    auto* log = static_cast<LV2_Log_Log*> (const_cast<void*> (featureData (features, LV2_LOG__log)));
    // The options and log may be null; they are passed on as found.
    return std::unique_ptr<Lv2Plugin> (new Lv2Plugin (sampleRate, BlockLength::fromOptions (options, *map), *map, log));
}

// layout and controlPorts read the processor, so audioProcessor must be built before them, which
// the member declaration order ensures. inputs and outputs start as one null pointer per audio
// channel until connect fills them.
Lv2Plugin::Lv2Plugin (double sampleRate, int length, LV2_URID_Map& map, LV2_Log_Log* log)
    : audioProcessor (createProcessor())
    , layout (*audioProcessor)
    , controlPorts (*audioProcessor)
    , blockLength (length)
    , inputs (layout.audioInputs, nullptr)
    , outputs (layout.audioOutputs, nullptr)
{
    const auto id = [&map] (const juce::String& uri) { return map.map (map.handle, uri.toRawUTF8()); };
    stateKey = id (juce::String (JucePlugin_LV2URI) + ":StateString");
    programKey = id (juce::String (JucePlugin_LV2URI) + ":Program");
    stringType = id (LV2_ATOM__String);
    intType = id (LV2_ATOM__Int);
    lv2_log_logger_init (&logger, &map, log);

    // Rate and block length are set before prepareToPlay so the processor sees them while
    // preparing. The scratch buffer takes the larger channel count so it can hold all inputs and
    // all outputs, and MIDI space is reserved here rather than in run.
    audioProcessor->setRateAndBufferSizeDetails (sampleRate, blockLength);
    audioProcessor->prepareToPlay (sampleRate, blockLength);
    buffer.setSize ((int) std::max (layout.audioInputs, layout.audioOutputs), blockLength);
    midi.ensureSize (1);
}

Lv2Plugin::~Lv2Plugin()
{
    audioProcessor->releaseResources();
}

void Lv2Plugin::connect (uint32_t port, void* data) noexcept
{
    // Ports follow PortLayout. With 2 inputs, 2 outputs and 5 controls, ports 0–1 are inputs, 2–3
    // outputs, 4–8 controls and 9 the latency; any higher index is ignored.
    if (port < layout.firstAudioOutput())
        inputs[port] = static_cast<const float*> (data);
    else if (port < layout.firstControl())
        outputs[port - layout.firstAudioOutput()] = static_cast<float*> (data);
    else if (port < layout.latency())
        controlPorts.connect (port - layout.firstControl(), static_cast<const float*> (data));
    else if (port == layout.latency())
    {
        // Hosts that ask for the latency before the first run (Audacity)
        // find it there already.
        latencyPort = static_cast<float*> (data);
        if (latencyPort != nullptr)
            *latencyPort = (float) audioProcessor->getLatencySamples();
    }
}

void Lv2Plugin::activate() noexcept
{
    // The latency output is refreshed here as well as in connect and run, so it holds the current
    // value after a reset.
    audioProcessor->reset();
    if (latencyPort != nullptr)
        *latencyPort = (float) audioProcessor->getLatencySamples();
}

void Lv2Plugin::run (uint32_t frames) noexcept
{
    // Control values are applied once per run, so every piece of a split run uses the same values.
    controlPorts.apply();
    for (uint32_t done = 0; done < frames;)
    {
        // A run longer than the prepared length goes in pieces. With blockLength 512 and 1200
        // frames, the pieces are 512, 512 and 176 at offsets 0, 512 and 1024; zero frames
        // processes nothing.
        const int piece = (int) std::min (frames - done, (uint32_t) blockLength);
        processPiece (done, piece);
        done += (uint32_t) piece;
    }
    if (latencyPort != nullptr)
        *latencyPort = (float) audioProcessor->getLatencySamples();
}

void Lv2Plugin::processPiece (uint32_t offset, int frames) noexcept
{
    // The processor works in place; the host's inputs and outputs may be
    // the same memory or not, so the samples go through the buffer.
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), frames);
    // Each buffer channel takes the matching input from the piece's offset. Channels beyond the
    // inputs, and inputs the host left unconnected, are zeroed so that nothing from an earlier
    // piece is processed again.
    for (int c = 0; c < block.getNumChannels(); ++c)
    {
        const float* in = c < (int) inputs.size() ? inputs[(size_t) c] : nullptr;
        if (in != nullptr)
            std::copy (in + offset, in + offset + frames, block.getWritePointer (c));
        else
            block.clear (c, 0, frames);
    }
    // Cleared on every piece, so the processor gets no MIDI input and anything it adds is dropped.
    midi.clear();
    audioProcessor->processBlock (block, midi);
    // Only connected outputs are written, each at the same offset the input was read from.
    for (size_t c = 0; c < outputs.size(); ++c)
        if (outputs[c] != nullptr)
            std::copy (block.getReadPointer ((int) c), block.getReadPointer ((int) c) + frames, outputs[c] + offset);
}

LV2_State_Status Lv2Plugin::save (LV2_State_Store_Function store, LV2_State_Handle state)
{
    juce::MemoryBlock blob;
    audioProcessor->getStateInformation (blob);
    const auto text = blob.toBase64Encoding();
    // The size includes the UTF-8 text's terminating null. The store function's status goes back
    // to the host unchanged.
    return (LV2_State_Status) store (state,
                                     stateKey,
                                     text.toRawUTF8(),
                                     text.getNumBytesAsUTF8() + 1,
                                     stringType,
                                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status Lv2Plugin::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle state)
{
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    // retrieve fills in size, type and flags for the key; a null result means the host holds no
    // state text.
    const auto* text = static_cast<const char*> (retrieve (state, stateKey, &size, &type, &flags));
    if (text == nullptr)
    {
        // The bundle's one program preset names the program only; there is
        // nothing to load for it.
        return retrieve (state, programKey, &size, &type, &flags) != nullptr && type == intType
                   ? LV2_STATE_SUCCESS
                   : LV2_STATE_ERR_NO_PROPERTY;
    }
    // JUCE sizes its buffer from the text's length field alone, so "-5.AAAA"
    // would ask for 2^64 bytes: the text is checked first.
    if (type != stringType || ! family::StateText::isWellFormed (text, size))
    {
        lv2_log_error (&logger, "RO Dizedad: the saved state is damaged; the settings are left as they were\n");
        return LV2_STATE_ERR_UNKNOWN;
    }
    juce::MemoryBlock blob;
    // Only the bytes up to the first null within size are decoded, so the terminator that save
    // stores is not part of the text.
    blob.fromBase64Encoding (juce::String::fromUTF8 (text, (int) (std::find (text, text + size, '\0') - text)));
    audioProcessor->setStateInformation (blob.getData(), (int) blob.getSize());
    // Called only after setStateInformation, so the control ports take up the values the restored
    // state has set.
    controlPorts.adoptPortValues();
    return LV2_STATE_SUCCESS;
}
} // namespace lv2
