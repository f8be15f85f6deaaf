/*
 * Answers, and anticipates, a host's requests for parameter values on the plug-in's atom ports.
 * The constructor maps a URID and a declared value type for each ranged parameter, up to 64 of
 * them, and bit i of the requested and due masks stands for parameter i. readRequests turns
 * patch:Get messages into due bits on the audio thread, while announceAll sets requested bits from
 * any thread. Once per block, write retypes the float patch:Set messages already in the output,
 * merges requested into due, and appends a patch:Set for each due parameter that fits; the rest
 * stay due.
 */
#include "lv2/ParameterAnnouncer.h"

#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The limit matches the 64 bits of the masks; parameters past it get no URID and are never
// announced.
constexpr size_t mostParameters = 64;

// Calls f with every event of a sequence that lies wholly inside it. The
// sizes come from the host; a wrong one ends the walk rather than a read
// past the buffer.
template <typename Function>
void forEachEvent (const LV2_Atom_Sequence* sequence, Function&& f) noexcept
{
    const auto* at = reinterpret_cast<const uint8_t*> (sequence + 1);
    // Events start after the sequence header, and end lies atom.size bytes past the body header.
    // Each event is padded to 8 bytes: a 16-byte event header with a 4-byte float body, 20 bytes
    // in all, advances by 24.
    const auto* end = reinterpret_cast<const uint8_t*> (&sequence->body) + sequence->atom.size;
    while (at + sizeof (LV2_Atom_Event) <= end)
    {
        const auto* event = reinterpret_cast<const LV2_Atom_Event*> (at);
        // Computed in 64 bits so that a huge size cannot wrap around and pass the bounds check.
        const auto bytes = (uint64_t) sizeof (LV2_Atom_Event) + event->body.size;
        if (bytes > (uint64_t) (end - at))
            return;
        f (*event);
        at += lv2_atom_pad_size ((uint32_t) bytes);
    }
}
} // namespace

namespace lv2
{
ParameterAnnouncer::ParameterAnnouncer (const juce::AudioProcessor& processor,
                                        const LV2_URID_Map& mapFeature,
                                        const juce::String& pluginUri)
{
    // Copied because the map call and lv2_atom_forge_init take a non-const map.
    auto map = mapFeature;
    const auto id = [&map] (const char* uri) { return map.map (map.handle, uri); };

    // Only ranged parameters are kept, in processor order, stopping at mostParameters, so each
    // one's bit index is its place in this list.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (p);
            ranged != nullptr && parameters.size() < mostParameters)
            parameters.push_back ({ ranged,
                                    id ((pluginUri + ":" + ranged->getParameterID()).toRawUTF8()),
                                    id (atomTypeUri (valueTypeOf (*ranged))) });

    pluginUrid = id (pluginUri.toRawUTF8());
    sequenceType = id (LV2_ATOM__Sequence);
    objectType = id (LV2_ATOM__Object);
    blankType = id (LV2_ATOM__Blank);
    uridType = id (LV2_ATOM__URID);
    floatType = id (LV2_ATOM__Float);
    boolType = id (LV2_ATOM__Bool);
    intType = id (LV2_ATOM__Int);
    patchGet = id (LV2_PATCH__Get);
    patchSet = id (LV2_PATCH__Set);
    patchSubject = id (LV2_PATCH__subject);
    patchProperty = id (LV2_PATCH__property);
    patchValue = id (LV2_PATCH__value);
    lv2_atom_forge_init (&forge, &map);
}

const ParameterAnnouncer::Parameter* ParameterAnnouncer::find (LV2_URID urid) const noexcept
{
    for (const auto& p : parameters)
        if (p.urid == urid)
            return &p;
    return nullptr;
}

uint64_t ParameterAnnouncer::everyParameter() const noexcept
{
    // With 3 parameters the mask is 0b111, that is 7. With exactly 64, the shift would equal the
    // type's width, so the full mask is written out instead.
    return parameters.size() == mostParameters ? ~uint64_t{ 0 } : (uint64_t{ 1 } << parameters.size()) - 1;
}

void ParameterAnnouncer::announceAll() noexcept
{
    // fetch_or merges with requests write has not yet taken, so a call from another thread during
    // a block still takes effect.
    requested.fetch_or (everyParameter());
}

void ParameterAnnouncer::readRequests (const LV2_Atom_Sequence* input) noexcept
{
    if (input == nullptr || input->atom.type != sequenceType)
        return;

    forEachEvent (input,
                  [this] (const LV2_Atom_Event& event)
                  {
                      if (event.body.type != objectType && event.body.type != blankType)
                          return;
                      const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event.body);
                      // Object and Blank events are both read; one too small for an object body,
                      // or one that is not a patch:Get, is skipped.
                      if (object->atom.size < sizeof (LV2_Atom_Object_Body) || object->body.otype != patchGet)
                          return;

                      const LV2_Atom* subject = nullptr;
                      const LV2_Atom* property = nullptr;
                      lv2_atom_object_get (object, patchSubject, &subject, patchProperty, &property, 0);
                      const auto isUrid = [this] (const LV2_Atom* a)
                      { return a->type == uridType && a->size >= sizeof (LV2_URID); };
                      const auto uridOf = [] (const LV2_Atom* a)
                      { return reinterpret_cast<const LV2_Atom_URID*> (a)->body; };

                      // A Get naming another subject is skipped; one with no subject at all counts
                      // as addressed to the plug-in.
                      if (subject != nullptr && ! (isUrid (subject) && uridOf (subject) == pluginUrid))
                          return;
                      if (property == nullptr)
                      {
                          // due is set directly rather than through requested, because this runs
                          // on the audio thread, the only one that touches due.
                          due |= everyParameter();
                          return;
                      }
                      if (! isUrid (property))
                          return;
                      // An unknown property URID is ignored; a known one sets the bit at its
                      // position in parameters.
                      if (const auto* p = find (uridOf (property)))
                          due |= uint64_t{ 1 } << (p - parameters.data());
                  });
}

bool ParameterAnnouncer::writeSet (int64_t frames, const Parameter& p) noexcept
{
    // Sends the plain value, converted from the normalised one: a bool as value > 0.5, an int
    // rounded, so a choice at 2.0 goes out as the Int 2, and anything else as a float.
    const float value = p.parameter->convertFrom0to1 (p.parameter->getValue());
    LV2_Atom_Forge_Frame object;
    // A zero return means the forge has run out of room; the event is given up and false stops the
    // caller's loop.
    if (lv2_atom_forge_frame_time (&forge, frames) == 0 || lv2_atom_forge_object (&forge, &object, 0, patchSet) == 0)
        return false;
    const bool written = lv2_atom_forge_key (&forge, patchProperty) != 0 && lv2_atom_forge_urid (&forge, p.urid) != 0
                         && lv2_atom_forge_key (&forge, patchValue) != 0
                         && (p.valueType == boolType  ? lv2_atom_forge_bool (&forge, value > 0.5f)
                             : p.valueType == intType ? lv2_atom_forge_int (&forge, (int32_t) std::lround (value))
                                                      : lv2_atom_forge_float (&forge, value))
                                != 0;
    // The frame is popped even on failure so the forge's frame stack stays balanced.
    lv2_atom_forge_pop (&forge, &object);
    return written;
}

void ParameterAnnouncer::retypeJuceMessages (LV2_Atom_Sequence& output) noexcept
{
    forEachEvent (&output,
                  [this] (const LV2_Atom_Event& event)
                  {
                      // Only object-typed Sets are changed, and only where the value is a
                      // four-byte float for a known non-float parameter; everything else in the
                      // output is left alone.
                      if (event.body.type != objectType)
                          return;
                      const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event.body);
                      if (object->body.otype != patchSet)
                          return;
                      const LV2_Atom* property = nullptr;
                      const LV2_Atom* value = nullptr;
                      lv2_atom_object_get (object, patchProperty, &property, patchValue, &value, 0);
                      if (property == nullptr || property->type != uridType || value == nullptr
                          || value->type != floatType || value->size != sizeof (float))
                          return;
                      const auto* p = find (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
                      if (p == nullptr || p->valueType == floatType)
                          return;
                      // An int and a bool take the float's four bytes in place.
                      auto* atom = const_cast<LV2_Atom*> (value);
                      auto* body = reinterpret_cast<LV2_Atom_Float*> (atom);
                      const int32_t number =
                          p->valueType == boolType ? (body->body > 0.5f ? 1 : 0) : (int32_t) std::lround (body->body);
                      atom->type = p->valueType;
                      std::memcpy (&body->body, &number, sizeof (number));
                  });
}

void ParameterAnnouncer::write (LV2_Atom_Sequence* output, uint32_t capacity) noexcept
{
    if (output == nullptr || output->atom.type != sequenceType)
        return;
    // The retyping runs before anything is appended, so it walks only the events JUCE wrote.
    retypeJuceMessages (*output);

    // Requests from other threads join those left over from earlier blocks; if nothing is due, the
    // block ends here.
    due |= requested.exchange (0);
    if (due == 0)
        return;

    // used counts the sequence header and body, which is where appended events start. A full
    // buffer leaves everything due.
    const uint64_t used = sizeof (LV2_Atom) + (uint64_t) output->atom.size;
    if (used >= capacity)
        return;

    // Events go in time order: these at the time of the last one there.
    int64_t frames = 0;
    // frames ends up as the latest time in the output, or 0 when it is empty.
    forEachEvent (output, [&frames] (const LV2_Atom_Event& event) { frames = std::max (frames, event.time.frames); });

    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (output) + used, (size_t) (capacity - used));
    uint32_t written = 0;
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const auto bit = uint64_t{ 1 } << i;
        if ((due & bit) == 0)
            continue;
        // The first Set that does not fit stops the loop; it and every later one stay due for the
        // next block.
        if (! writeSet (frames, parameters[i]))
            break;
        // The offset is recorded only after a complete event, so a partly forged one is never
        // counted into atom.size.
        written = forge.offset;
        due &= ~bit;
    }
    output->atom.size += written;
}
} // namespace lv2
