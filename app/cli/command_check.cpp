// slurrysim check: a case validated, and the arguments it would be passed as.
#include <cstdio>
#include <memory>

#include "call/arguments.h"
#include "case/case_keys.h"
#include "cli/case_argument.h"
#include "cli/command.h"
#include "studies/check_report.h"

namespace slurrysim::app {
namespace {

// Reads a case once and reports on it in one of three forms: a JSON document, a text of what the
// case means, or the arguments of the library call. check decides on --json first, so with it the
// text forms and their warnings are not reached; both text forms need a case that report_problems
// accepts. add_check binds the options to a shared CheckArguments and returns the function that
// calls check with it, while --folder-facts is answered during the parse.
struct CheckArguments {
    std::string case_path;
    bool json = false;
    bool no_warnings = false;
    bool arguments = false;
};

int check(const CheckArguments& a) {
    const CaseRead read = read_case_argument(a.case_path);
    if (a.json) {
        // Everything, the problems included, goes to stdout as one document
        // for the program that asked.
        nlohmann::json j = check_report(read);
        if (read.ok() && a.no_warnings) j["derived"]["warnings"] = nlohmann::json::array();
        // A file name need not be UTF-8: its other bytes are written as U+FFFD.
        std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return read.ok() ? kExitOk : kExitBadInput;
    }
    if (!report_problems(a.case_path, read)) return kExitBadInput;
    if (!a.arguments) {
        CaseMeaning m = meaning_of(read.value);
        if (a.no_warnings) m.warnings.clear();
        if (!a.no_warnings) warn_implausible(a.case_path, read.value);
        std::printf("%s: valid\n%s", a.case_path.c_str(), describe_meaning(read.value, m).c_str());
        return kExitOk;
    }
    if (!a.no_warnings) warn_implausible(a.case_path, read.value);
    auto args = std::make_unique<Arguments>();
    to_arguments(read.value, *args);
    // A plan calls the library once a phase, each with the arguments of its
    // own case: those of the plan's case are of no call.
    const char* what = read.value.phases.empty()
                           ? "the 55 arguments of velmor_run as they would be passed"
                           : "a deposition plan passes each phase the arguments of its own case (its case.toml "
                             "in the plan's folder); the 55 arguments of the case without its phases";
    std::printf("%s: valid; %s:\n%s", a.case_path.c_str(), what, describe_arguments(*args).c_str());
    return kExitOk;
}

}  // namespace

CommandRun add_check(CLI::App& cmd) {
    auto a = std::make_shared<CheckArguments>();
    cmd.add_option("CASE", a->case_path, "The case file (TOML); - reads it from standard input")->required();
    cmd.add_flag("--no-warnings", a->no_warnings, "Do not print the warnings on implausible values");
    cmd.add_flag("--arguments", a->arguments,
                 "Print the 55 arguments of velmor_run as they would be passed instead of what the case means");
    cmd.add_flag("--json", a->json,
                 "Print one JSON document instead: the problems (each with its table, key, item index, line and "
                 "message), where each key's value stands in the text, and for a valid case the case with "
                 "every default, its name, units, results folder, input arguments and derived values (default: text)");
    // A flag that prints one document of the program's own and nothing else.
    const auto document = [&cmd](const char* flag, nlohmann::json (*make)(), const char* help) {
        cmd.add_flag_callback(
               flag,
               [make] {
                   std::printf("%s\n", make().dump(1).c_str());
                   throw CLI::Success();
               },
               help)
            ->trigger_on_parse();
    };
    document("--schema", case_schema,
             "Print, as one JSON document, the tables and keys of a case file (kind, unit, range, allowed "
             "values, default, meaning) as the case reader checks them, and nothing else (no CASE needed)");
    document("--folder-facts", folder_facts,
             "Print, as one JSON document, the lock, the files and the end reasons of a run folder, "
             "and nothing else (no CASE needed)");
    cmd.footer(
        "Examples:\n  slurrysim check pond.toml\n  slurrysim check --arguments pond.toml\n"
        "  slurrysim check --json pond.toml\n"
        "  slurrysim check --json - < pond.toml\n\nExit status 0 when the case is valid, 2 otherwise.");
    return [a](int&) { return check(*a); };
}

}  // namespace slurrysim::app
