// The case runner: one case of the reference runs ("case.json") called in a
// child process as a host would call it, leaving a run folder that the
// comparer can set beside the reference (see reference_compare.h); and where
// the reference runs are.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace slurrysim::golden {

// How one call of a case ended, as seen from the parent.
struct RunOutcome {
    bool started = false;    // the case was readable and a child ran it
    std::string error;       // why nothing ran (unreadable or unknown case data)
    bool timed_out = false;  // the child was killed after the time limit
    int signal = 0;          // the signal that ended the child, else 0
    int exit_status = -1;    // the child's exit status when it exited
    int return_code = -1;    // what velmor_run returned, -1 when it never did
    bool returned = false;   // the call returned 0 and "args.json" was written

    std::string describe() const;
};

// Runs the case once in a fresh child whose working directory is workdir
// (emptied first), as a host would: every scalar not given is 0, arrays are
// padded with 0.0 to their room, result arrays start at -7777.0.
RunOutcome run_case(const std::string& case_json_path, const std::string& workdir,
                    double timeout_seconds = 600.0);

// Runs the case once per folder, one call after the other in the same child
// (the library's process-wide state carries over from one call to the next).
std::vector<RunOutcome> run_case_repeatedly(const std::string& case_json_path,
                                            const std::vector<std::string>& workdirs,
                                            double timeout_seconds = 600.0);

// The reference runs, kept in the repository under tests/golden (another
// root may be given when the tests are configured).
std::filesystem::path reference_root();
// The folder of the reference run `name`.
std::filesystem::path reference_case(std::string_view name);
// Whether the call of the reference run in the folder `ref` returned, as its
// meta.json says; false for one that ended in a fatal stop.
bool reference_returned(const std::filesystem::path& ref);
// Success when the reference run `name` is there; else a failure naming the
// folder looked for, so that a checkout without them fails clearly instead
// of passing with nothing compared.
::testing::AssertionResult reference_present(std::string_view name);
// The sorted names of the folders under root that hold a "case.json".
std::vector<std::string> list_reference_cases(const std::string& root);
// The names of the reference runs, or one name that reference_present
// refuses when there are none, so that a suite made from them fails.
std::vector<std::string> reference_case_names();

}  // namespace slurrysim::golden
