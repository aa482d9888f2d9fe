/*
 * Ties the general folder-record helpers to sweeps: writing and removal pass the same record and
 * the same list of top-level files, so the two stay in step.
 */
#include "studies/sweep_folder.h"

#include "run/run_folder.h"

namespace slurrysim::app {
namespace {

constexpr FolderRecord kSweepRecord = {kSweepRecordName, "slurrysim sweep: the files and folders it wrote"};

}  // namespace

const std::vector<std::string>& sweep_file_names() {
    // Built on the first call and kept until the process exits, so the returned reference stays
    // valid. A new top-level output needs its name here.
    static const std::vector<std::string> names = {"summary.csv",          "bands.csv",
                                                   "quantiles.csv",        "bands.svg",
                                                   "bands_logtime.svg",    "bands_settlement.svg",
                                                   "bands_consolidation.svg", "histogram_height.svg",
                                                   "histogram_t90.svg"};
    return names;
}

bool write_sweep_record(const std::string& dir, const std::vector<std::string>& folders, std::string& why) {
    // The full file list is passed whatever this sweep will produce; only `folders` varies between
    // calls.
    return write_folder_record(dir, kSweepRecord, sweep_file_names(), folders, why);
}

std::vector<std::string> remove_earlier_sweep(const std::string& dir, std::vector<std::string>& kept,
                                              std::string& busy) {
    // An empty result can mean no record or a folder in use; clearing first keeps a reused string
    // from confusing the two.
    busy.clear();
    return remove_recorded(dir, kSweepRecord, sweep_file_names(), kept, &busy);
}

}  // namespace slurrysim::app
