// The answer of `slurrysim check --json`: a case as a program reads it, so
// that other hosts (the Python binding) need no reader of their own.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "call/arguments.h"
#include "case/case_file.h"
#include "case/case_meaning.h"

namespace slurrysim::app {

// The input arguments of velmor_run by name: the stage and output arrays
// with all their slots, VOID and ELEV with the ND pairs given.
nlohmann::json input_arguments_to_json(const Arguments& a);

// The case in the form of a case file, every default written out and a
// continuation's folder made absolute: written back as TOML, it reads as
// the same case from anywhere.
nlohmann::json case_file_form(const Case& c);

// Each problem of a case read as an object: its table, key, item index and
// line, where it stands among the keys (null where it has none: a problem of
// the file as a whole), and its message as check prints it.
nlohmann::json problem_objects(const CaseRead& read);

// {"file", "valid", "problems" (problem_objects), "keys" and "tables" (where
// each key's value and each table header stand in the text, in bytes)} and,
// for a valid case, "name", "units", "output" (the default results folder),
// "case" (case_file_form), "arguments" (input_arguments_to_json), "derived"
// (what the case means: meaning_to_json) and "description" (what check
// prints of it).
nlohmann::json check_report(const CaseRead& read);

// What the case means, with the steady state and the nominal height from the
// library's task (call/steady_height.h).
CaseMeaning meaning_of(const Case& c);

// What `slurrysim check` prints of a valid case after its "valid" line:
// the derived values and the warnings; "" for a case with problems.
std::string check_description(const CaseRead& read);

// The answer of `slurrysim check --folder-facts`: what a run folder holds
// and means, for hosts that make or read one without a copy of their own.
// "lock_file" the name of the lock a run holds on its folder; "run_files"
// every file a run may leave there (a run into a used folder removes them
// first), "partial_files" those a cut-short run may leave half-written;
// "end_reasons" [{"code", "name", "end"}] with the library's name of each
// end reason and the words of results.json's summary.end; "exit_statuses"
// the program's exit status by meaning ("ok", "bad_input", "fatal_stop",
// "not_written"; "signal_base" plus a signal's number for a run that signal
// stopped).
nlohmann::json folder_facts();

}  // namespace slurrysim::app
