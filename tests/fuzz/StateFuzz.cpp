// Feeds mutated saved states to setStateInformation and checks, after every
// call, that every parameter is finite, inside its range and agrees with its
// normalised value, that a blob the reader refuses changed nothing, that a
// state the processor saved restores and saves back byte for byte, and that
// the call returned promptly.
//
//   orvo_state_fuzz [--iterations N] [--seed S] [--findings DIR]
//   orvo_state_fuzz --replay FILE...
//
// Iteration i of seed S always makes the same blob. A finding is written to
// DIR (default: the current folder) as state-finding-S-i.bin, also when the
// sanitizers end the program, and the program exits with 1.

#include "processor/SavedState.h"
#include "support/SettingsSandbox.h"
#include "support/StateChecks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

// Declared weak so the program links with or without a sanitizer runtime. Without one the address
// is null, and fuzz checks for that before registering.
extern "C" void __sanitizer_set_death_callback (void (*callback)()) __attribute__ ((weak));

namespace
{
using Clock = std::chrono::steady_clock;
using Bytes = std::string;

// A restore slower than this is reported as a finding. A call that never returns cannot be timed
// here, so the watchdog ends the program after hangSeconds instead.
constexpr double slowCallSeconds = 2.0; // a finding
constexpr int hangSeconds = 30;         // the watchdog ends the program

// Put in front of nested texts built from scratch, so that they begin as an XML document.
const char* const declaration = R"(<?xml version="1.0" encoding="UTF-8"?> )";

// Pieces that XML parsers and number readers have tripped over.
const char* const tokens[] = {
    "<",
    ">",
    "</",
    "/>",
    "<?",
    "?>",
    "<?"
    "?>",
    "<!--",
    "-->",
    "<![CDATA[",
    "]]>",
    "<!DOCTYPE STATE [<!ENTITY e \"&#x41;\">]>",
    "&",
    "&#",
    "&#x",
    "&#x110000;",
    "&#0;",
    "&amp;",
    "&lt;",
    "&e;",
    ";",
    "=",
    "\"",
    "'",
    " a=\"\"",
    " base64:value=\"AAAA\"",
    " id=\"ceiling\"",
    " value=\"",
    "<PARAM id=\"threshold\" value=\"nan\"/>",
    "<STATE>",
    "</STATE>",
    "<E e=\"\">",
    "nan",
    "inf",
    "-inf",
    "1e999999999",
    "1e99999999999",
    "-2147483648",
    "4294967296",
    "0x1p3",
    "\xC3",
    "\xE2\x82",
    "\xF0\x9F\x98\x80",
    "\xED\xA0\x80",
    "\xEF\xBB\xBF",
    "\xFF",
};
// Counts the array's elements. The adjacent literals "<?" "?>" above join into a single element.
constexpr int tokenCount = (int) (sizeof (tokens) / sizeof (tokens[0]));

// Replacements for value attributes: values that are not finite, out of range, empty or malformed,
// exponents that overflow, and a few ordinary numbers. None of them holds a quote or '<', so
// inserting one keeps the XML well formed.
const char* const hostileNumbers[] = {
    "nan", "-nan", "inf",  "-inf",        "1e999999999",   "1e99999999999",
    "-50", "7",    "1e30", "-1e-30",      "0e99999999999", "",
    "abc", " -3",  "+-3",  "-2147483648", "0.5",           "99999999999999999999999"
};

//==============================================================================
class Mutator
{
public:
    // Seed and iteration are mixed into one generator state, so a blob can be rebuilt from S and i
    // alone, which replay and the finding names rely on. Using iteration + 1 keeps iteration 0
    // from dropping out of the mix. texts is held by reference, so the seed vector must outlive
    // the Mutator.
    Mutator (std::uint64_t seed, std::uint64_t iteration, const std::vector<Bytes>& seedTexts)
        : rng (seed * 0x9E3779B97F4A7C15ull ^ (iteration + 1) * 0xBF58476D1CE4E5B9ull)
        , texts (seedTexts)
    {
    }

    // Builds a blob in the layout the seeds were cut from: the four bytes "VC2!", a 32-bit length
    // written lowest byte first, the XML text and usually a closing zero byte.
    Bytes makeBlob()
    {
        auto text = texts[pick (texts.size())];
        // Some blobs stay well-formed, so that the values inside reach the
        // parameters; the rest break anything.
        const bool wellFormed = chance (0.4);
        // One to four edits, all of the same kind.
        const int edits = 1 + (int) pick (4);
        for (int i = 0; i < edits; ++i)
            wellFormed ? editValues (text) : editText (text);

        // Usually the true text size; 15 % of blobs get a length that disagrees with it.
        std::int32_t length = (std::int32_t) text.size();
        if (chance (0.15))
            length = lengthEdit ((std::int32_t) text.size());

        Bytes blob = "VC2!";
        // Written lowest byte first: a length of 300 gives the bytes 44, 1, 0, 0.
        for (int shift = 0; shift < 32; shift += 8)
            blob += (char) ((std::uint32_t) length >> shift);
        blob += text;
        // Seven blobs in ten get the zero byte; the rest end right after the text.
        if (chance (0.7))
            blob += '\0';

        // A quarter of the blobs then have bytes damaged anywhere, header included.
        if (chance (0.25))
            editBytes (blob);
        return blob;
    }

private:
    // Takes a 64-bit draw modulo n. An empty range gives 0.
    std::size_t pick (std::size_t n) { return n == 0 ? 0 : (std::size_t) (rng() % n); }
    bool chance (double p) { return std::uniform_real_distribution<double> (0.0, 1.0) (rng) < p; }

    // Structural damage. pick (8) sends both 6 and 7 to the default branch, so bit flips come up
    // twice as often as each other edit.
    void editText (Bytes& text)
    {
        switch (pick (8))
        {
            case 0: // insert a token
                text.insert (pick (text.size() + 1), tokens[pick (tokenCount)]);
                break;
            case 1: // erase a range
            {
                const auto at = pick (text.size() + 1);
                // Every position drawn lies between 0 and the size, and erase, substr and replace
                // cut the count off at the end of the string, so none of these edits throws.
                text.erase (at, 1 + pick (32));
                break;
            }
            case 2: // copy a range of the text elsewhere in it
            {
                const auto from = pick (text.size() + 1);
                const auto piece = text.substr (from, 1 + pick (64));
                text.insert (pick (text.size() + 1), piece);
                break;
            }
            case 3: // splice in a range of another seed
            {
                const auto& other = texts[pick (texts.size())];
                const auto from = pick (other.size() + 1);
                text.replace (pick (text.size() + 1), pick (64), other.substr (from, pick (96)));
                break;
            }
            case 4: // nesting, deep or past the limit, closed or not
            {
                const bool deep = chance (0.2);
                // Usually a depth from maxDepth - 2 to maxDepth + 1, either side of
                // SavedState::maxDepth; one time in five, any depth up to 40000.
                const auto depth = deep ? 1 + pick (40000) : SavedState::maxDepth - 2 + pick (4);
                // Either a bare element or a parameter entry carrying a value.
                const Bytes name = chance (0.5) ? "E" : "PARAM id=\"ceiling\" value=\"-2\"";
                Bytes nested = Bytes (declaration) + "<STATE>";
                for (std::size_t i = 0; i < depth; ++i)
                    nested += "<" + name + ">";
                if (chance (0.5))
                    for (std::size_t i = 0; i < depth; ++i)
                        nested += name == "E" ? "</E>" : "</PARAM>";
                // The whole text is replaced, so edits made before this one are lost.
                text = nested + (chance (0.5) ? "</STATE>" : "");
                break;
            }
            case 5: // truncate
                text.resize (pick (text.size() + 1));
                break;
            default: // flip bits
            {
                if (text.empty())
                    break;
                const int flips = 1 + (int) pick (8);
                for (int i = 0; i < flips; ++i)
                    text[pick (text.size())] ^= (char) (1u << pick (8));
                break;
            }
        }
    }

    // Edits that keep the XML well formed, so that the changed values get past the parser and
    // reach the parameters and view flags.
    void editValues (Bytes& text)
    {
        const auto hostile = [this] { return Bytes (hostileNumbers[pick (std::size (hostileNumbers))]); };
        switch (pick (3))
        {
            case 0: // a hostile number for a stored value
            {
                // Looks for the next value attribute from a random position. start skips the 8
                // characters of ` value="`. If none is found, end stays npos and nothing changes.
                const auto at = text.find (" value=\"", pick (text.size() + 1));
                const auto start = at + 8;
                const auto end = at == Bytes::npos ? Bytes::npos : text.find ('"', start);
                if (end != Bytes::npos)
                    text.replace (start, end - start, hostile());
                break;
            }
            case 1: // another child, for a parameter or not, of any type
            {
                // Inserts just before the last closing tag found, so the new element lands inside
                // whatever element that tag closes.
                const auto end = text.rfind ("</");
                if (end == Bytes::npos)
                    break;
                const char* const ids[] = {
                    "threshold", "ceiling", "clipmode", "mode", "split", "attack", "future", ""
                };
                const Bytes type = chance (0.7) ? "PARAM" : "OTHER";
                // One child in five has no value attribute at all.
                const Bytes value = chance (0.8) ? " value=\"" + hostile() + "\"" : "";
                text.insert (end, "<" + type + " id=\"" + ids[pick (std::size (ids))] + "\"" + value + "/>");
                break;
            }
            default: // a view flag on the root
            {
                const auto root = text.find ("<STATE");
                // Only when darkMode appears nowhere yet, so the root never gets darkMode twice.
                // root + 6 is just past `<STATE`.
                if (root != Bytes::npos && text.find ("darkMode") == Bytes::npos)
                    text.insert (root + 6, Bytes (chance (0.5) ? " darkMode=\"" : " compact=\"") + hostile() + "\"");
                break;
            }
        }
    }

    // A header length that disagrees with the text: zero, negative, a little longer or shorter
    // (never below 1), the int32 maximum, or any value.
    std::int32_t lengthEdit (std::int32_t exact)
    {
        switch (pick (6))
        {
            case 0:
                return 0;
            case 1:
                return -1 - (std::int32_t) pick (1000);
            case 2:
                return exact + 1 + (std::int32_t) pick (16);
            case 3:
                return std::max (1, exact - 1 - (std::int32_t) pick (16));
            case 4:
                return std::numeric_limits<std::int32_t>::max();
            default:
                // Keeps 32 bits of a 64-bit draw, sign included.
                return (std::int32_t) rng();
        }
    }

    // Flips one to four bits anywhere in the blob, or cuts the blob to a random length, possibly
    // to nothing.
    void editBytes (Bytes& blob)
    {
        if (chance (0.5))
        {
            const int flips = 1 + (int) pick (4);
            for (int i = 0; i < flips; ++i)
                blob[pick (blob.size())] ^= (char) (1u << pick (8));
        }
        else
        {
            blob.resize (pick (blob.size() + 1));
        }
    }

    std::mt19937_64 rng;
    const std::vector<Bytes>& texts;
};

//==============================================================================
// The blob of the call under way, written out when the program is ended
// (read only while the main thread is stuck in that call or ending).
struct Current
{
    // The blob and its finding file are set before each feed, so a crash or hang finds the blob
    // that was in flight.
    Bytes blob;
    juce::File file;
};

Current& current()
{
    // A function-local static, so the death callback, which takes no arguments, can reach it.
    static Current c;
    return c;
}

// Runs on the main thread when a check fails, from the sanitizer death callback, and on the
// watchdog thread. It therefore takes no arguments and reads only current().
void writeFinding()
{
    auto& c = current();
    c.file.replaceWithData (c.blob.data(), c.blob.size());
    std::fprintf (stderr, "finding written to %s\n", c.file.getFullPathName().toRawUTF8());
}

// Ends the program when one call runs far too long.
class Watchdog
{
public:
    // The thread starts in the member initialiser. thread is declared last, so since, lock, wake
    // and stopping are all constructed before watch() runs.
    Watchdog()
        : thread ([this] { watch(); })
    {
    }

    // stopping is set under the lock, so watch cannot miss it between its check and its wait; the
    // thread is then woken and joined.
    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    // Stores the start as a raw tick count. 0 means no call is under way.
    void started() { since.store (Clock::now().time_since_epoch().count()); }
    void finished() { since.store (0); }

private:
    void watch()
    {
        std::unique_lock<std::mutex> guard (lock);
        // Wakes once a second, or when stopping is set. wait_for returns true only once stopping
        // is set, and that ends the loop.
        while (! wake.wait_for (guard, std::chrono::seconds (1), [this] { return stopping; }))
        {
            const auto start = since.load();
            // Compares raw tick counts, converting hangSeconds to the same clock's ticks; if ticks
            // are nanoseconds, 30 s is 30,000,000,000.
            if (start != 0
                && Clock::now().time_since_epoch().count() - start
                       > Clock::duration (std::chrono::seconds (hangSeconds)).count())
            {
                std::fprintf (stderr, "a call ran for more than %d s\n", hangSeconds);
                writeFinding();
                // _Exit ends the process at once, without destructors, because the main thread may
                // still be inside the stuck call.
                std::_Exit (1);
            }
        }
    }

    std::atomic<Clock::rep> since{ 0 };
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

//==============================================================================
class Fuzzer
{
public:
    // Eight seed states. Variant 0 keeps the defaults; the others set every parameter from a
    // generator seeded with 1, so the seeds are the same on every run. Odd variants set darkMode
    // (true for 1 and 5, false for 3 and 7), and variants 2 and 5 set compact.
    Fuzzer()
    {
        // Seeds: the states of a few differently set processors.
        std::mt19937_64 rng (1);
        for (int variant = 0; variant < 8; ++variant)
        {
            OrvoAudioProcessor p;
            if (variant > 0)
                for (auto* param : p.getParameters())
                    param->setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (rng));
            if (variant % 2 == 1)
                p.parameters.state.setProperty ("darkMode", variant % 4 == 1, nullptr);
            if (variant % 3 == 2)
                p.parameters.state.setProperty ("compact", true, nullptr);
            const auto blob = orvo::test::savedState (p);
            // Strips the 8-byte header and the final byte, leaving the XML text; makeBlob adds a
            // header again.
            texts.push_back (blob.substr (8, blob.size() - 9));
        }
    }

    const std::vector<Bytes>& seedTexts() const { return texts; }

    // Empty when all is well, otherwise the finding.
    std::string feed (const Bytes& blob)
    {
        // Parses the blob with SavedState::readXml first. A null result, or a root tag other than
        // STATE (case ignored), marks the blob as refused.
        const auto xml = SavedState::readXml (blob.data(), (int) blob.size());
        const bool refused = xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("STATE");
        // The state before the restore, compared with the state afterwards only for refused blobs.
        const auto before = orvo::test::savedState (processor);

        // A copy of exactly the blob's size: reading past it is caught.
        const auto data = std::make_unique<char[]> (std::max<std::size_t> (blob.size(), 1));
        // At least one byte is allocated, so even an empty blob passes a real pointer.
        std::memcpy (data.get(), blob.data(), blob.size());

        // Increments whichever counter the conditional yields, since both branches are lvalues.
        ++(refused ? refusedCount : acceptedCount);
        // Only the restore is bracketed, so the watchdog ends the program if that call never
        // returns.
        watchdog.started();
        const auto start = Clock::now();
        processor.setStateInformation (data.get(), (int) blob.size());
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        watchdog.finished();
        slowest = std::max (slowest, seconds);

        // Checks run in this order and the first one that fails is returned as the finding.
        if (auto faults = orvo::test::parameterFaults (processor); ! faults.empty())
            return "parameters unsafe after the restore:\n" + faults;
        if (seconds > slowCallSeconds)
            return "the restore took " + std::to_string (seconds) + " s";
        if (refused && orvo::test::savedState (processor) != before)
            return "a refused blob changed the state";

        // What the processor saves now must restore and save back unchanged.
        const auto saved = orvo::test::savedState (processor);
        // A state the processor wrote itself must restore and then save back byte for byte.
        processor.setStateInformation (saved.data(), (int) saved.size());
        if (orvo::test::savedState (processor) != saved)
            return "a saved state did not save back byte for byte after its restore";
        return {};
    }

    double slowestCall() const { return slowest; }
    std::uint64_t accepted() const { return acceptedCount; }

private:
    std::vector<Bytes> texts;
    OrvoAudioProcessor processor;
    Watchdog watchdog;
    double slowest = 0.0;
    std::uint64_t acceptedCount = 0, refusedCount = 0;
};

struct Options
{
    // Defaults: 100000 iterations, seed 1, findings in the current directory. A non-empty replay
    // list switches main to replay.
    std::uint64_t iterations = 100000, seed = 1;
    juce::File findings = juce::File::getCurrentWorkingDirectory();
    juce::StringArray replay;
};

int usage()
{
    std::cerr << "usage: orvo_state_fuzz [--iterations N] [--seed S] [--findings DIR]\n"
                 "       orvo_state_fuzz --replay FILE...\n";
    return 2;
}

// Feeds each file through the same checks. An unreadable file stops the run at once with 2;
// otherwise the result is 1 if any file gave a finding. Names are resolved from the current
// directory, and getChildFile keeps absolute paths as they are.
int replay (Fuzzer& fuzzer, const juce::StringArray& files)
{
    int failures = 0;
    for (const auto& name : files)
    {
        juce::MemoryBlock contents;
        if (! juce::File::getCurrentWorkingDirectory().getChildFile (name).loadFileAsData (contents))
        {
            std::cerr << name << ": cannot read\n";
            return 2;
        }
        const auto finding = fuzzer.feed ({ static_cast<const char*> (contents.getData()), contents.getSize() });
        std::cout << name << ": " << (finding.empty() ? "ok" : finding) << "\n";
        failures += finding.empty() ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}

int fuzz (Fuzzer& fuzzer, const Options& options)
{
    // Registered only when a sanitizer runtime supplies the weak symbol, so a sanitizer abort
    // still writes the blob that was in flight.
    if (__sanitizer_set_death_callback != nullptr)
        __sanitizer_set_death_callback (writeFinding);

    const auto started = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double> (Clock::now() - started).count(); };
    for (std::uint64_t i = 0; i < options.iterations; ++i)
    {
        // A fresh Mutator for each iteration, seeded with seed and i, so iteration i does not
        // depend on the ones before it and can be made again on its own.
        const auto blob = Mutator (options.seed, i, fuzzer.seedTexts()).makeBlob();
        {
            auto& c = current();
            c.blob = blob;
            // Seed 1, iteration 42 gives state-finding-1-42.bin.
            c.file = options.findings.getChildFile ("state-finding-" + juce::String (options.seed) + "-"
                                                    + juce::String ((juce::int64) i) + ".bin");
        }

        if (const auto finding = fuzzer.feed (blob); ! finding.empty())
        {
            std::cerr << "iteration " << i << ": " << finding << "\n";
            writeFinding();
            return 1;
        }
        // Reports progress every 100000 iterations.
        if ((i + 1) % 100000 == 0)
        {
            std::printf ("%llu iterations in %.0f s, slowest call %.1f ms\n",
                         (unsigned long long) (i + 1),
                         elapsed(),
                         fuzzer.slowestCall() * 1000.0);
            std::fflush (stdout); // progress also into a log file
        }
    }
    std::printf ("seed %llu: %llu iterations (%llu blobs accepted) in %.0f s without a finding; slowest call %.1f ms\n",
                 (unsigned long long) options.seed,
                 (unsigned long long) options.iterations,
                 (unsigned long long) fuzzer.accepted(),
                 elapsed(),
                 fuzzer.slowestCall() * 1000.0);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    // Flags may come in any order. A flag missing its value, or any unknown argument, prints usage
    // and returns 2. --replay takes every argument after it as a file.
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--iterations" && hasValue)
            options.iterations = (std::uint64_t) juce::String (argv[++i]).getLargeIntValue();
        else if (arg == "--seed" && hasValue)
            options.seed = (std::uint64_t) juce::String (argv[++i]).getLargeIntValue();
        else if (arg == "--findings" && hasValue)
            options.findings = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (arg == "--replay")
            while (i + 1 < argc)
                options.replay.add (argv[++i]);
        else
            return usage();
    }

    // Declared in this order so the processors inside Fuzzer are made after, and destroyed before,
    // the sandboxed home and JUCE's initialiser.
    orvo::test::ScopedSettingsHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    Fuzzer fuzzer;
    return options.replay.isEmpty() ? fuzz (fuzzer, options) : replay (fuzzer, options.replay);
}
