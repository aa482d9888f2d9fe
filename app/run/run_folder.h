// What a run, a plan or a sweep may remove from a folder it is given again
// (with --force): only what it, or one of its kind, wrote there. A plan and
// a sweep each keep a record of the folders they write, made before they
// write anything else, so that a later one removes those and nothing more:
// never a folder of the user's that merely looks like one of theirs, never
// a path that leads out of the folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace slurrysim::app {

// A kind of record: its file in the folder and the first line that says
// what it is (a file without it is no record).
struct FolderRecord {
    const char* file;
    const char* first_line;
};

// The record of a deposition plan: its phase folders.
inline constexpr FolderRecord kPlanRecord = {".slurrysim-plan", "slurrysim plan: the folders it wrote"};

// What a run writes in its folder (a case folder of a sweep, a phase
// folder of a plan): its files, its plots, its case and what it printed.
std::vector<std::string> case_folder_files();

// Writes the record: `files` of the study's own at the top of `dir` and its
// `folders` (single names inside `dir`). False with `why`.
bool write_folder_record(const std::string& dir, const FolderRecord& kind, const std::vector<std::string>& files,
                         const std::vector<std::string>& folders, std::string& why);

// Removes what an earlier record of the kind in `dir` lists: those of its
// files that are among `own_files`, as files; in each of its folders the
// files of case_folder_files(), then the folder once empty. A name that is
// not a single name in `dir`, a link, or anything else the record does not
// account for is left alone. `kept` receives the folders left because they
// hold files of someone else's. Returns the names that are the record's
// (removed or kept); empty when there is no record. The record goes too.
// With `busy`, nothing is removed when a run holds one of the folders:
// `busy` then says which, and empty is returned.
std::vector<std::string> remove_recorded(const std::string& dir, const FolderRecord& kind,
                                         const std::vector<std::string>& own_files, std::vector<std::string>& kept,
                                         std::string* busy = nullptr);

// Clears a run's or a plan's folder for a run into it again: the files a
// run or a plan writes at its top but its case.toml, which the run writes
// over (results.json first, so a run that ends early never leaves the
// earlier one's), and the phase folders an earlier plan recorded. A folder left because it holds someone else's files is
// warned of; so is no folder that bears the name of a run's file: it stays.
// A run without a case's text (a raw argument set: `keeps_case_text`
// false) removes an earlier case.toml too. False, removing nothing, with
// `busy` the error line, when a run holds one of those phase folders.
bool clear_run_folder(const std::filesystem::path& dir, std::string& busy, bool keeps_case_text = true);

}  // namespace slurrysim::app
