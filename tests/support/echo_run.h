// Runs one call on the arguments of a reference case in a forked child whose
// working directory is a fresh temporary directory and whose standard output
// goes to a file, and hands back the exit status, the console transcript and
// the echo file. The arguments live in memory shared with the child, so the
// values the call writes back are visible to the test afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/argument_storage.h"
#include "support/case_runner.h"
#include "support/scratch.h"

namespace echo_support {

// Every argument of VELMOR with the room the host header documents, and
// what the echo stage alone leaves in the run state.
struct CaseArgs : slurrysim::support::ArgumentStorage {
    // Filled by the child after the echo stage alone: the run state's copy of ME.
    double state_ME;
};

// A CaseArgs in memory shared with forked children. Starts as a case with
// every scalar and array 0 and the result arrays at -7777.0.
class SharedArgs {
public:
    SharedArgs();
    ~SharedArgs();
    SharedArgs(const SharedArgs&) = delete;
    SharedArgs& operator=(const SharedArgs&) = delete;
    CaseArgs& operator*() { return *p_; }
    CaseArgs* operator->() { return p_; }

private:
    CaseArgs* p_;
};

// The folder of the reference runs.
inline std::string reference_dir() { return slurrysim::golden::reference_root().string(); }
// Names of the case folders under dir, sorted.
inline std::vector<std::string> case_names(const std::string& dir) {
    return slurrysim::golden::list_reference_cases(dir);
}
using slurrysim::support::read_file;
// Lines of a text, without their newline characters.
inline std::vector<std::string> split_lines(const std::string& text) { return slurrysim::support::lines_of(text); }

// Fills the arguments from <case_dir>/case.json (a scalar not given is 0, an
// array given shorter is padded with 0.0). Throws std::runtime_error naming
// the file when it cannot be read.
void load_case(const std::string& case_dir, CaseArgs& args);

enum class Entry {
    Run,       // velmor_run: the status is its return code
    Velmor,    // VELMOR: the status is the exit status of the child
    EchoOnly,  // the echo stage alone (fatal stop: status 1)
};

struct Outcome {
    int status = -1;      // see Entry; -1 when the child did not exit normally
    std::string console;  // everything the child wrote to standard output
    std::string input;    // the echo file "input" (empty when absent)
};

Outcome run_in_child(CaseArgs& args, Entry entry);

}  // namespace echo_support
