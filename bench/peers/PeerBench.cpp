// orvo-peer-bench: the other side of scripts/bench-peers.sh. Writes the
// material the limiters are compared on, and times an installed LV2 plug-in
// on it through the small lilv host, the way orvo_bench times ours:
//
//   orvo-peer-bench material OUT.wav RATE SECONDS
//   orvo-peer-bench run PLUGIN-URI FILE.wav [--block N] [SYMBOL=VALUE ...]
//
// "run" prints realtime=FACTOR: seconds of audio per second of processor
// time spent in the plug-in's run(), the file read outside the clock.
#include "Lv2Host.h"
#include "PeerMaterial.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Exit status 2 marks bad arguments throughout, while 1 marks a file or plug-in that failed.
int usage()
{
    std::fprintf (stderr,
                  "usage: orvo-peer-bench material OUT.wav RATE SECONDS\n"
                  "       orvo-peer-bench run PLUGIN-URI FILE.wav [--block N] [SYMBOL=VALUE ...]\n");
    return 2;
}

// Accepts only when strtod consumes all of the text and the result is finite: "48000" passes,
// while "48k" (parsing stops at k), "" and "inf" fail.
bool parseNumber (const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod (text.c_str(), &end);
    return ! text.empty() && end == text.c_str() + text.size() && std::isfinite (value);
}

// Written beside the target and renamed into place once complete; an
// existing file is left alone.
int writeMaterial (const std::string& path, const std::string& rateText, const std::string& secondsText)
{
    // The rate must be whole because it is cast to int for the file header.
    double rate = 0.0, seconds = 0.0;
    if (! parseNumber (rateText, rate) || rate < 8000.0 || rate > 384000.0 || rate != std::floor (rate)
        || ! parseNumber (secondsText, seconds) || seconds <= 0.0 || seconds > 3600.0)
    {
        std::fprintf (stderr, "orvo-peer-bench: RATE must be a whole number of Hz (8000-384000), SECONDS 0-3600\n");
        return 2;
    }
    std::error_code error;
    if (std::filesystem::exists (path, error))
    {
        std::fprintf (stderr, "orvo-peer-bench: %s exists; not writing over it\n", path.c_str());
        return 1;
    }

    const auto material = orvo::bench::makePeerMaterial (rate, seconds);
    // The target name appears only after the rename, so a run cut short leaves at most the partial
    // file.
    const std::string partial = path + ".partial";
    SF_INFO info{};
    info.samplerate = (int) rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // A frame is two 4-byte floats, and plain WAV's 32-bit size fields cannot hold more than about
    // 4 GiB. For example, 384000 Hz for 3600 s is 1,382,400,000 frames, about 11 GB, so W64 is
    // used; 48000 Hz for 600 s is about 230 MB and stays WAV.
    if (material.left.size() * 8 > 0xFFFFFFF0ull)
        info.format = SF_FORMAT_W64 | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open (partial.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
    {
        std::fprintf (stderr, "orvo-peer-bench: cannot write %s: %s\n", partial.c_str(), sf_strerror (nullptr));
        return 1;
    }
    std::vector<float> frames;
    constexpr size_t chunk = 65536;
    bool written = true;
    // Writing stops at the first short write.
    for (size_t at = 0; at < material.left.size() && written; at += chunk)
    {
        const size_t n = std::min (chunk, material.left.size() - at);
        frames.resize (2 * n);
        for (size_t i = 0; i < n; ++i)
        {
            frames[2 * i] = material.left[at + i];
            frames[2 * i + 1] = material.right[at + i];
        }
        written = sf_writef_float (file, frames.data(), (sf_count_t) n) == (sf_count_t) n;
    }
    // The file is closed even after a failed write, and a failed close also counts as failure.
    written = sf_close (file) == 0 && written;
    // The comma expression tries the rename only when writing succeeded, then tests its error;
    // either failure removes the partial file.
    if (! written || (std::filesystem::rename (partial, path, error), error))
    {
        std::fprintf (stderr, "orvo-peer-bench: writing %s failed\n", path.c_str());
        std::filesystem::remove (partial, error);
        return 1;
    }
    return 0;
}

int runPlugin (int argc, char** argv)
{
    if (argc < 4)
        return usage();
    const std::string uri = argv[2], path = argv[3];
    int block = 512;
    std::vector<std::pair<std::string, float>> controls;
    for (int i = 4; i < argc; ++i)
    {
        const std::string arg = argv[i];
        double value = 0.0;
        // An invalid value after --block is not consumed here; "--block" then falls to the
        // SYMBOL=VALUE check below and fails there, since it has no '='.
        if (arg == "--block" && i + 1 < argc && parseNumber (argv[i + 1], value) && value >= 1 && value <= 65536
            && value == std::floor (value))
        {
            block = (int) value;
            ++i;
            continue;
        }
        const auto equals = arg.find ('=');
        // The text is split at the first '=': "=3" has an empty symbol and is rejected, and
        // "a=b=1" fails because "b=1" is not a number.
        if (equals == std::string::npos || equals == 0 || ! parseNumber (arg.substr (equals + 1), value))
        {
            std::fprintf (stderr, "orvo-peer-bench: not SYMBOL=VALUE: %s\n", arg.c_str());
            return 2;
        }
        controls.emplace_back (arg.substr (0, equals), (float) value);
    }

    SF_INFO info{};
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels != 2 || info.frames <= 0)
    {
        std::fprintf (stderr, "orvo-peer-bench: %s is not a readable stereo audio file\n", path.c_str());
        if (file != nullptr)
            sf_close (file);
        return 1;
    }

    lv2host::World world;
    world.loadInstalled();
    const LilvPlugin* plugin = world.find (uri);
    std::string error;
    auto instance =
        plugin != nullptr ? lv2host::Instance::create (world, plugin, info.samplerate, block, error) : nullptr;
    if (instance == nullptr)
    {
        std::fprintf (stderr,
                      "orvo-peer-bench: cannot run %s: %s\n",
                      uri.c_str(),
                      plugin ? error.c_str() : "not installed");
        sf_close (file);
        return 1;
    }
    for (const auto& [symbol, value] : controls)
        if (! instance->setControl (symbol, value))
        {
            std::fprintf (stderr, "orvo-peer-bench: %s has no control input %s\n", uri.c_str(), symbol.c_str());
            sf_close (file);
            return 2;
        }

    // Ten seconds at a time: the clock is read per chunk, not per block,
    // so that reading it costs nothing measurable.
    const sf_count_t chunkFrames = (sf_count_t) info.samplerate * 10;
    // The chunk is read interleaved and then split into left and right, so each block passes plain
    // pointers offset by at into contiguous channel buffers.
    std::vector<float> frames ((size_t) (2 * chunkFrames));
    std::vector<float> left ((size_t) chunkFrames), right ((size_t) chunkFrames);
    std::vector<float> outLeft ((size_t) block), outRight ((size_t) block);
    std::clock_t spent = 0;
    sf_count_t total = 0;
    float sink = 0.0f;
    for (;;)
    {
        const sf_count_t n = sf_readf_float (file, frames.data(), chunkFrames);
        if (n <= 0)
            break;
        for (sf_count_t i = 0; i < n; ++i)
        {
            left[(size_t) i] = frames[(size_t) (2 * i)];
            right[(size_t) i] = frames[(size_t) (2 * i + 1)];
        }
        // The clock starts after the split, so only the run calls are timed.
        const std::clock_t start = std::clock();
        for (sf_count_t at = 0; at < n; at += block)
        {
            // A chunk's last block may be short: at 48 kHz a chunk is 480000 frames, and with
            // 512-sample blocks that makes 937 full blocks and one block of 256.
            const int length = (int) std::min<sf_count_t> (block, n - at);
            instance->run (left.data() + at, right.data() + at, outLeft.data(), outRight.data(), length);
            // Reading each block's output and testing the sum in the printf keeps the run results
            // in use.
            sink += outLeft[0];
        }
        spent += std::clock() - start;
        total += n;
    }
    sf_close (file);
    // A read that stops before the frame count in the header gives no result, only exit status 1.
    if (total != info.frames)
    {
        std::fprintf (stderr,
                      "orvo-peer-bench: %s ended early (%lld of %lld frames)\n",
                      path.c_str(),
                      (long long) total,
                      (long long) info.frames);
        return 1;
    }

    // clock ticks are turned into seconds. If no tick elapsed, realtime prints 0 rather than
    // dividing by zero; 60 s of audio in 0.5 s prints realtime=120.0.
    const double seconds = (double) spent / CLOCKS_PER_SEC;
    const double audioSeconds = (double) total / info.samplerate;
    std::printf ("realtime=%.1f audio=%.1fs cpu=%.3fs%s\n",
                 seconds > 0.0 ? audioSeconds / seconds : 0.0,
                 audioSeconds,
                 seconds,
                 sink == 12345.0f ? " " : "");
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc >= 2 && std::string (argv[1]) == "material")
        return argc == 5 ? writeMaterial (argv[2], argv[3], argv[4]) : usage();
    if (argc >= 2 && std::string (argv[1]) == "run")
        return runPlugin (argc, argv);
    return usage();
}
