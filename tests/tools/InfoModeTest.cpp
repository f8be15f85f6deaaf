/*
 * Runs the tool's info mode and checks that its standard output holds the identity, class ids,
 * layouts, per-rate entries and parameter count a user looks for. A second test checks that a
 * bundle path with nothing there makes the tool exit with render::failure and name that path in
 * its error output.
 */
#include "ToolHarness.h"

using namespace orvo::test;

// The info mode prints what a host sees; check the parts a user looks for.
TEST (InfoMode, PrintsIdentityClassIdsLatenciesAndParameters)
{
    const auto run = runTool ({ "info" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // Each entry is looked for anywhere in the output; their order is not checked.
    for (const auto* expected : { "\"RO Dizedad\" by \"Tessaly Audio\", version \"1.13.3\"",
                                  "category \"Fx\"",
                                  "ABCDEF01 9182FAEB 4172766C 4F727631",
                                  "ABCDEF01 1234ABCD 4172766C 4F727631",
                                  "Audio Module Class",
                                  "Component Controller Class",
                                  "programs \"Default\"",
                                  "Accepted layouts: mono -> mono, stereo -> stereo",
                                  "44.1 kHz:",
                                  "96.0 kHz:",
                                  "Host bypass: \"Bypass\"",
                                  "Parameters (15)",
                                  "Look-ahead" })
        EXPECT_TRUE (run.out.contains (expected)) << "missing " << expected << " in:\n" << run.out;
}

TEST (InfoMode, MissingBundleIsAnError)
{
    const auto run = runTool ({ "info", "--plugin", "/nonexistent/None.vst3" });
    EXPECT_EQ (run.exitCode, render::failure);
    EXPECT_TRUE (run.err.contains ("no VST3 bundle at /nonexistent/None.vst3")) << run.err;
}
