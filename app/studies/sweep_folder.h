// What a sweep wrote into its folder, recorded before it writes anything
// else, so that a later sweep with --force removes that and nothing more:
// never a folder of the user's that merely looks like a case folder, never
// a path that leads out of the sweep's folder.
#pragma once

#include <string>
#include <vector>

namespace slurrysim::app {

// The record in the sweep's folder.
inline constexpr const char* kSweepRecordName = ".slurrysim-sweep";

// The files a sweep writes at the top of its folder (summary, bands, plots).
const std::vector<std::string>& sweep_file_names();

// Writes the record: the sweep's own files and its case folders (single
// names inside `dir`). False with `why`.
bool write_sweep_record(const std::string& dir, const std::vector<std::string>& folders, std::string& why);

// Removes what the record of an earlier sweep in `dir` lists: its files at
// the top, and in each of its case folders the files a run or a sweep
// writes there, then the folder once empty. A name that is not a single
// name in `dir`, a link, or anything else the record does not account for
// is left alone. `kept` receives the case folders left because they hold
// files of someone else's. Returns the names that are the sweep's (removed
// or kept); empty when there is no record.
// Nothing is removed when a run holds one of its case folders: `busy` then
// says which, and empty is returned.
std::vector<std::string> remove_earlier_sweep(const std::string& dir, std::vector<std::string>& kept,
                                              std::string& busy);

}  // namespace slurrysim::app
