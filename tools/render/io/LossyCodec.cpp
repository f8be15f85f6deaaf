/*
 * Encodes a master with AAC, MP3, Opus or Vorbis through FFmpeg and decodes each packet straight
 * back, handing the decoded audio to a sink at the master's own rate; the packets can also be
 * muxed into a preview file. LossyRoundTrip::create opens a Codec, which owns the encoder,
 * decoder, two converters and a FIFO. Each write runs a block through toCodec into the FIFO, whole
 * frames into the encoder, each packet into the decoder and the muxer, and each decoded frame
 * through fromCodec into the sink. finish drains every stage once, after the last write;
 * commitPreview then publishes the preview.
 */
#include "tools/render/io/LossyCodec.h"

#include "tools/render/io/FilePlan.h"
#include "tools/render/io/PendingFile.h"

// FFmpeg's headers are C, so their declarations need C linkage here.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace render
{
namespace
{
// What a distributor's encoder is fed: the master's own rate up to 48 kHz;
// above it, 44.1 or 48 kHz (whichever divides it), as the services convert.
constexpr int highestCodecRate = 48000;
// libvorbis runs at a quality, not a bit rate: 9 of 10 averages about 320 kb/s.
constexpr float vorbisQuality = 9.0f;
// Converters at their finest: soxr inside libswresample at 28-bit precision,
// so the conversion adds nothing a true-peak reading could see.
constexpr int soxrPrecision = 28;

// specOf indexes this table by the codec's enum value, so the rows must stay in the order of
// LossyCodec's values. The Vorbis row's bit rate is never given to the encoder, which open runs at
// a quality instead.
const std::vector<LossyCodecSpec>& specs()
{
    static const std::vector<LossyCodecSpec> table{
        { LossyCodec::aac, "aac", "AAC-LC 256 kb/s", "aac", "ipod", ".m4a", 256000 },
        { LossyCodec::mp3, "mp3", "MP3 320 kb/s", "libmp3lame", "mp3", ".mp3", 320000 },
        { LossyCodec::opus, "opus", "Opus 160 kb/s", "libopus", "ogg", ".opus", 160000 },
        { LossyCodec::vorbis, "vorbis", "Vorbis q9 (about 320 kb/s)", "libvorbis", "ogg", ".ogg", 320000 },
    };
    return table;
}

// The message for a negative FFmpeg code, in a buffer of FFmpeg's largest message size.
juce::String avError (int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror (code, text, sizeof (text));
    return text;
}

// FFmpeg's free functions take the address of the pointer and null it, so each deleter takes its
// pointer by value to have an address to pass.
struct CodecContextDeleter
{
    void operator() (AVCodecContext* c) const { avcodec_free_context (&c); }
};
struct FrameDeleter
{
    void operator() (AVFrame* f) const { av_frame_free (&f); }
};
struct PacketDeleter
{
    void operator() (AVPacket* p) const { av_packet_free (&p); }
};
struct SwrDeleter
{
    void operator() (SwrContext* s) const { swr_free (&s); }
};
struct FifoDeleter
{
    void operator() (AVAudioFifo* f) const { av_audio_fifo_free (f); }
};
struct FormatDeleter
{
    // avformat_free_context does not close an output's I/O, so pb is closed first when avio_open
    // got that far.
    void operator() (AVFormatContext* f) const
    {
        if (f->pb != nullptr)
            avio_closep (&f->pb);
        avformat_free_context (f);
    }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Resampler = std::unique_ptr<SwrContext, SwrDeleter>;
using Fifo = std::unique_ptr<AVAudioFifo, FifoDeleter>;
using Format = std::unique_ptr<AVFormatContext, FormatDeleter>;

// A null list of rates means the encoder takes any rate. For a codec listing both 44100 and 48000:
// 44100 stays 44100, 88200 gives 44100 (88200 % 44100 == 0), and 96000 gives 48000. For a codec
// without 44100, a 44100 master gets 48000.
int chooseRate (const AVCodec& codec, int masterRate)
{
    const auto* rates = codec.supported_samplerates;
    const auto supported = [rates] (int rate)
    {
        if (rates == nullptr)
            return true;
        for (auto* r = rates; *r != 0; ++r)
            if (*r == rate)
                return true;
        return false;
    };
    if (masterRate <= highestCodecRate && supported (masterRate))
        return masterRate;
    if (masterRate % 44100 == 0 && supported (44100))
        return 44100;
    if (supported (highestCodecRate))
        return highestCodecRate;
    // Reached only with a non-null list, since a null one makes every rate supported above: the
    // codec's first listed rate.
    return rates[0];
}

// Float formats come first, then 32-bit integer, planar before interleaved at each step. A codec
// listing none of them gets its first format; a codec with no list gets planar float.
AVSampleFormat chooseFormat (const AVCodec& codec)
{
    if (codec.sample_fmts == nullptr)
        return AV_SAMPLE_FMT_FLTP;
    for (const auto wanted : { AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S32 })
        for (auto* f = codec.sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == wanted)
                return wanted;
    return codec.sample_fmts[0];
}

// A converter between two rates and sample formats, soxr when this build of
// libswresample has it.
Resampler makeResampler (AVChannelLayout layout,
                         AVSampleFormat fromFormat,
                         int fromRate,
                         AVSampleFormat toFormat,
                         int toRate,
                         juce::String& error)
{
    // soxr is tried first. When swr_init refuses it, for instance in a build without soxr, a fresh
    // context is made with the default engine; the error from the last failed try is what the
    // caller sees.
    for (const auto soxr : { true, false })
    {
        SwrContext* raw = nullptr;
        // The same layout on both sides: only the rate and the sample format change.
        if (const auto code =
                swr_alloc_set_opts2 (&raw, &layout, toFormat, toRate, &layout, fromFormat, fromRate, 0, nullptr);
            code < 0)
        {
            error = "cannot set up a sample-rate converter: " + avError (code);
            return nullptr;
        }
        // Owned from here, so a context that swr_init refuses is freed before the next try.
        Resampler converter (raw);
        if (soxr)
        {
            av_opt_set_int (raw, "resampler", SWR_ENGINE_SOXR, 0);
            av_opt_set_int (raw, "precision", soxrPrecision, 0);
        }
        else
            av_opt_set_int (raw, "filter_size", 64, 0);
        if (const auto code = swr_init (raw); code >= 0)
            return converter;
        else
            error = "cannot set up a sample-rate converter: " + avError (code);
    }
    return nullptr;
}
} // namespace

const LossyCodecSpec& specOf (LossyCodec codec)
{
    return specs()[(size_t) codec];
}

const std::vector<LossyCodec>& allLossyCodecs()
{
    static const std::vector<LossyCodec> all{ LossyCodec::aac, LossyCodec::mp3, LossyCodec::opus, LossyCodec::vorbis };
    return all;
}

// Names are split on commas, trimmed and matched case-insensitively, and a repeat is dropped,
// keeping the first order: " Opus, aac,opus" gives opus, aac. Empty text gives no names and ends
// in the "no codec named" error.
bool parseLossyCodecs (const juce::String& text, std::vector<LossyCodec>& codecs, juce::String& error)
{
    codecs.clear();
    auto names = juce::StringArray::fromTokens (text, ",", "");
    names.trim();
    for (const auto& name : names)
    {
        const auto* found = [&]() -> const LossyCodecSpec*
        {
            for (const auto& spec : specs())
                if (name.equalsIgnoreCase (spec.name))
                    return &spec;
            return nullptr;
        }();
        if (found == nullptr)
        {
            error = "unknown codec '" + name + "': the codecs are aac, mp3, opus and vorbis, e.g. aac,opus";
            return false;
        }
        if (std::find (codecs.begin(), codecs.end(), found->codec) == codecs.end())
            codecs.push_back (found->codec);
    }
    if (codecs.empty())
    {
        error = "no codec named: the codecs are aac, mp3, opus and vorbis, e.g. aac,opus";
        return false;
    }
    return true;
}

// One round trip's FFmpeg state. The layout set in open is shared by both converters, every
// encoder frame and the decoder's channel check.
struct LossyRoundTrip::Codec
{
    const LossyCodecSpec& spec;
    AudioSink& decoded;
    // masterRate is the rate blocks arrive and leave at; rate is the encoder's, from chooseRate.
    int channels = 0, masterRate = 0, rate = 0;
    AVChannelLayout layout{};
    CodecContext encoder, decoder;
    Resampler toCodec, fromCodec;
    Fifo fifo;
    Frame frame = Frame (av_frame_alloc()), decodedFrame = Frame (av_frame_alloc());
    Packet packet = Packet (av_packet_alloc());
    // Samples given to the encoder so far, padding included; each frame's pts in the encoder's
    // 1/rate time base.
    juce::int64 samplesSent = 0;
    // av_samples_alloc makes one buffer for all planes, owned through the first pointer;
    // convertedCapacity is its size in samples per channel.
    std::vector<uint8_t*> converted; // toCodec's output planes
    int convertedCapacity = 0;
    juce::AudioBuffer<float> back; // fromCodec's output, at the master's rate

    // Set only by openPreview; a null muxer means no preview, and store and finishPreview then do
    // nothing.
    std::optional<juce::File> previewTarget;
    std::unique_ptr<PendingFile> previewFile;
    Format muxer;
    AVStream* stream = nullptr;

    Codec (const LossyCodecSpec& s, AudioSink& d)
        : spec (s)
        , decoded (d)
    {
    }

    ~Codec()
    {
        if (! converted.empty())
            av_freep (&converted[0]);
        av_channel_layout_uninit (&layout);
    }

    // A code of 0 adds no FFmpeg message: "MP3 320 kb/s: cannot open the encoder" plus " (reason)"
    // only for a negative code.
    juce::String fail (const juce::String& what, int code) const
    {
        return spec.label + juce::String (": ") + what + (code < 0 ? " (" + avError (code) + ")" : juce::String());
    }

    bool open (int numChannels, double sampleRate, juce::String& error)
    {
        channels = numChannels;
        // The rate is rounded to a whole number, e.g. 44100.0 gives 44100.
        masterRate = (int) std::lround (sampleRate);
        av_channel_layout_default (&layout, channels);
        const auto* codec = avcodec_find_encoder_by_name (spec.encoder);
        if (codec == nullptr)
        {
            error = fail (juce::String ("this build of FFmpeg has no ") + spec.encoder + " encoder", 0);
            return false;
        }
        rate = chooseRate (*codec, masterRate);
        encoder.reset (avcodec_alloc_context3 (codec));
        encoder->sample_fmt = chooseFormat (*codec);
        encoder->sample_rate = rate;
        encoder->time_base = { 1, rate };
        av_channel_layout_copy (&encoder->ch_layout, &layout);
        // With a global header the encoder puts its codec headers in extradata when opened, which
        // the decoder and the muxer's stream both receive through the copied parameters.
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (spec.codec == LossyCodec::vorbis)
        {
            // With QSCALE, libvorbis reads global_quality in lambda units, so quality 9 is scaled
            // by FF_QP2LAMBDA; no bit rate is set.
            encoder->flags |= AV_CODEC_FLAG_QSCALE;
            encoder->global_quality = (int) (vorbisQuality * FF_QP2LAMBDA);
        }
        else
            encoder->bit_rate = spec.bitRate;
        if (spec.codec == LossyCodec::aac)
            encoder->profile = FF_PROFILE_AAC_LOW;
        if (const auto code = avcodec_open2 (encoder.get(), codec, nullptr); code < 0)
        {
            error = fail ("cannot open the encoder", code);
            return false;
        }

        const auto* decoding = avcodec_find_decoder (codec->id);
        if (decoding == nullptr)
        {
            error = fail ("this build of FFmpeg has no decoder for it", 0);
            return false;
        }
        // The decoder is opened from the encoder's own parameters, extradata included, so it reads
        // exactly what was encoded.
        decoder.reset (avcodec_alloc_context3 (decoding));
        AVCodecParameters* parameters = avcodec_parameters_alloc();
        avcodec_parameters_from_context (parameters, encoder.get());
        const auto copied = avcodec_parameters_to_context (decoder.get(), parameters);
        avcodec_parameters_free (&parameters);
        // Packets arrive with the encoder's timestamps, in 1/rate.
        decoder->pkt_timebase = encoder->time_base;
        if (const auto code = copied < 0 ? copied : avcodec_open2 (decoder.get(), decoding, nullptr); code < 0)
        {
            error = fail ("cannot open the decoder", code);
            return false;
        }

        // Input is always planar float at the master's rate, as JUCE buffers hold it.
        toCodec = makeResampler (layout, AV_SAMPLE_FMT_FLTP, masterRate, encoder->sample_fmt, rate, error);
        // Sized for one frame at first; av_audio_fifo_write grows it as needed.
        fifo.reset (av_audio_fifo_alloc (encoder->sample_fmt, channels, frameSize()));
        // Also catches the frame and packet allocations made by the member initialisers; an error
        // from makeResampler is kept over "out of memory".
        if (toCodec == nullptr || fifo == nullptr || frame == nullptr || decodedFrame == nullptr || packet == nullptr)
        {
            error = fail (error.isNotEmpty() ? error : juce::String ("out of memory"), 0);
            return false;
        }
        return true;
    }

    // An encoder that sets no frame size is fed frames of 1024 samples.
    int frameSize() const { return encoder->frame_size > 0 ? encoder->frame_size : 1024; }

    bool openPreview (const juce::File& target, juce::String& error)
    {
        previewTarget = target;
        // The muxer writes to the PendingFile's file, found through the target's links; the target
        // is named only in messages until commitPreview publishes it.
        previewFile = std::make_unique<PendingFile> (followLinks (target));
        const auto path = previewFile->getFile().getFullPathName();
        AVFormatContext* raw = nullptr;
        // The container comes from the muxer name, e.g. "ipod" for the .m4a of AAC.
        if (const auto code = avformat_alloc_output_context2 (&raw, nullptr, spec.muxer, path.toRawUTF8()); code < 0)
        {
            error = fail ("cannot write " + target.getFullPathName(), code);
            return false;
        }
        muxer.reset (raw);
        stream = avformat_new_stream (raw, nullptr);
        int code =
            stream == nullptr ? AVERROR (ENOMEM) : avcodec_parameters_from_context (stream->codecpar, encoder.get());
        if (code >= 0)
        {
            // A request only: avformat_write_header may pick another time base, which is why store
            // rescales each packet.
            stream->time_base = encoder->time_base;
            code = avio_open (&raw->pb, path.toRawUTF8(), AVIO_FLAG_WRITE);
        }
        if (code >= 0)
            code = avformat_write_header (raw, nullptr);
        if (code < 0)
        {
            error = fail ("cannot write " + target.getFullPathName(), code);
            return false;
        }
        return true;
    }

    bool write (const juce::AudioBuffer<float>& block, juce::String& error)
    {
        const auto n = block.getNumSamples();
        if (! convert (block.getArrayOfReadPointers(), n, error))
            return false;
        return encodeWhole (false, error);
    }

    // Through toCodec into the FIFO; null input drains the converter.
    bool convert (const float* const* input, int n, juce::String& error)
    {
        // An upper bound on the output for n more samples plus what the converter holds; the
        // buffer only grows.
        const auto room = swr_get_out_samples (toCodec.get(), n);
        if (room > convertedCapacity)
        {
            if (! converted.empty())
                av_freep (&converted[0]);
            converted.assign ((size_t) channels, nullptr);
            if (av_samples_alloc (converted.data(), nullptr, channels, room, encoder->sample_fmt, 0) < 0)
            {
                converted.clear();
                convertedCapacity = 0;
                error = fail ("out of memory", 0);
                return false;
            }
            convertedCapacity = room;
        }
        // A null input with a count of 0 flushes the samples the converter holds back.
        const auto count = swr_convert (toCodec.get(),
                                        converted.data(),
                                        convertedCapacity,
                                        reinterpret_cast<const uint8_t**> (const_cast<const float**> (input)),
                                        input == nullptr ? 0 : n);
        if (count < 0 || (count > 0 && av_audio_fifo_write (fifo.get(), (void**) converted.data(), count) < count))
        {
            error = fail ("cannot convert the audio for the encoder", count);
            return false;
        }
        return true;
    }

    // Sends every whole frame in the FIFO; at the end also the rest, padded with silence.
    bool encodeWhole (bool last, juce::String& error)
    {
        const auto size = frameSize();
        // With frames of 1024 and 2500 samples queued, two frames go and 452 wait; at the end a
        // third frame carries those 452 and 572 samples of silence.
        while (av_audio_fifo_size (fifo.get()) >= size || (last && av_audio_fifo_size (fifo.get()) > 0))
        {
            // av_frame_get_buffer needs a frame without buffers, and the encoder may still hold
            // the last ones, so each frame gets fresh buffers.
            av_frame_unref (frame.get());
            frame->nb_samples = size;
            frame->format = encoder->sample_fmt;
            frame->sample_rate = rate;
            av_channel_layout_copy (&frame->ch_layout, &layout);
            if (const auto code = av_frame_get_buffer (frame.get(), 0); code < 0)
            {
                error = fail ("out of memory", code);
                return false;
            }
            const auto got = av_audio_fifo_read (fifo.get(), (void**) frame->data, size);
            if (got < size)
                av_samples_set_silence (frame->data, got, size - got, channels, encoder->sample_fmt);
            frame->pts = samplesSent;
            samplesSent += size;
            if (! encode (frame.get(), error))
                return false;
        }
        return true;
    }

    // One frame to the encoder (null drains it); every packet out is decoded and stored.
    bool encode (AVFrame* input, juce::String& error)
    {
        if (const auto code = avcodec_send_frame (encoder.get(), input); code < 0)
        {
            error = fail ("the encoder failed", code);
            return false;
        }
        for (;;)
        {
            const auto code = avcodec_receive_packet (encoder.get(), packet.get());
            // EAGAIN means the encoder wants more input; EOF means it is drained.
            if (code == AVERROR (EAGAIN) || code == AVERROR_EOF)
                return true;
            if (code < 0)
            {
                error = fail ("the encoder failed", code);
                return false;
            }
            // decode must come first: store rescales the packet's timestamps in place to the
            // stream's time base, while the decoder expects the encoder's.
            const auto ok = decode (packet.get(), error) && store (error);
            av_packet_unref (packet.get());
            if (! ok)
                return false;
        }
    }

    bool store (juce::String& error)
    {
        if (muxer == nullptr)
            return true;
        av_packet_rescale_ts (packet.get(), encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (const auto code = av_write_frame (muxer.get(), packet.get()); code < 0)
        {
            error = fail ("cannot write " + previewTarget->getFullPathName() + " (disk full?)", code);
            return false;
        }
        return true;
    }

    // One packet to the decoder (null drains it); every frame out goes back to the master's rate.
    bool decode (AVPacket* input, juce::String& error)
    {
        if (const auto code = avcodec_send_packet (decoder.get(), input); code < 0)
        {
            error = fail ("the decoder failed", code);
            return false;
        }
        for (;;)
        {
            const auto code = avcodec_receive_frame (decoder.get(), decodedFrame.get());
            if (code == AVERROR (EAGAIN) || code == AVERROR_EOF)
                return true;
            if (code < 0)
            {
                error = fail ("the decoder failed", code);
                return false;
            }
            const auto ok = convertBack (decodedFrame->extended_data, decodedFrame->nb_samples, error);
            av_frame_unref (decodedFrame.get());
            if (! ok)
                return false;
        }
    }

    bool convertBack (uint8_t** input, int n, juce::String& error)
    {
        // fromCodec is built from the first decoded frame, since the decoder's output format and
        // rate are known only then.
        if (fromCodec == nullptr)
        {
            // A drain before any frame was decoded has nothing to flush.
            if (input == nullptr)
                return true;
            if (decodedFrame->ch_layout.nb_channels != channels)
            {
                error = fail ("the decoder gave " + juce::String (decodedFrame->ch_layout.nb_channels)
                                  + " channels for " + juce::String (channels),
                              0);
                return false;
            }
            fromCodec = makeResampler (layout,
                                       (AVSampleFormat) decodedFrame->format,
                                       decodedFrame->sample_rate,
                                       AV_SAMPLE_FMT_FLTP,
                                       masterRate,
                                       error);
            if (fromCodec == nullptr)
            {
                error = fail (error, 0);
                return false;
            }
        }
        for (;;)
        {
            // At least one sample of room, so a drain call with no input still gets space for what
            // the converter holds.
            const auto room = juce::jmax (swr_get_out_samples (fromCodec.get(), n), 1);
            // Grows only; old contents are dropped since each call overwrites them.
            if (back.getNumSamples() < room)
                back.setSize (channels, room, false, false, true);
            const auto count =
                swr_convert (fromCodec.get(),
                             reinterpret_cast<uint8_t**> (const_cast<float**> (back.getArrayOfWritePointers())),
                             room,
                             const_cast<const uint8_t**> (input),
                             n);
            if (count < 0)
            {
                error = fail ("cannot convert the decoded audio", count);
                return false;
            }
            if (count > 0)
            {
                // A view on back's first count samples, handed on without copying.
                juce::AudioBuffer<float> view (back.getArrayOfWritePointers(), channels, count);
                if (! decoded.write (view, error))
                    return false;
            }
            // Draining gives what the converter holds in as many calls as it takes.
            if (input != nullptr || count == 0)
                return true;
        }
    }

    bool finish (juce::String& error)
    {
        // Each stage is drained only after everything feeding it: the converter's tail, the last
        // padded frame, the encoder's held packets, the decoder's held frames, the converter back,
        // then the preview's trailer.
        return convert (nullptr, 0, error) && encodeWhole (true, error) && encode (nullptr, error)
               && decode (nullptr, error) && convertBack (nullptr, 0, error) && finishPreview (error);
    }

    bool finishPreview (juce::String& error)
    {
        if (muxer == nullptr)
            return true;
        auto code = av_write_trailer (muxer.get());
        if (code >= 0)
            code = avio_closep (&muxer->pb);
        if (code < 0)
        {
            error = fail ("cannot write " + previewTarget->getFullPathName() + " (disk full?)", code);
            return false;
        }
        return true;
    }
};

LossyRoundTrip::LossyRoundTrip (std::unique_ptr<Codec> c)
    : codec (std::move (c))
{
}

LossyRoundTrip::~LossyRoundTrip() = default;

std::unique_ptr<LossyRoundTrip> LossyRoundTrip::create (LossyCodec which,
                                                        int numChannels,
                                                        double sampleRate,
                                                        AudioSink& decoded,
                                                        const std::optional<juce::File>& preview,
                                                        juce::String& error)
{
    // FFmpeg's own notes (an encoder's statistics) stay out of the report.
    static const auto quiet = []
    {
        av_log_set_level (AV_LOG_ERROR);
        return true;
    }();
    juce::ignoreUnused (quiet);
    auto codec = std::make_unique<Codec> (specOf (which), decoded);
    if (! codec->open (numChannels, sampleRate, error))
        return nullptr;
    // Opened after the codec, since the stream takes the open encoder's parameters.
    if (preview && ! codec->openPreview (*preview, error))
        return nullptr;
    return std::unique_ptr<LossyRoundTrip> (new LossyRoundTrip (std::move (codec)));
}

bool LossyRoundTrip::write (const juce::AudioBuffer<float>& block, juce::String& error)
{
    return codec->write (block, error);
}

bool LossyRoundTrip::finish (juce::String& error)
{
    return codec->finish (error);
}

int LossyRoundTrip::codecRate() const noexcept
{
    return codec->rate;
}

bool LossyRoundTrip::commitPreview (juce::String& error)
{
    // Without a preview there is nothing to publish; otherwise the PendingFile publishes it,
    // presumably after finish has written the trailer.
    if (codec->previewFile == nullptr)
        return true;
    return codec->previewFile->publish (error);
}
} // namespace render
