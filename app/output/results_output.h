// What a run leaves in its folder besides the library's own files:
// results.json (every written-back argument, the run summary, the case as
// run) and the CSV tables for plotting.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "call/arguments.h"
#include "case/case.h"
#include "call/run_record.h"

namespace slurrysim::app {

// How a run ended, in words ("the last output time was reached").
const char* end_reason_words(int end_reason);

// Whether a run ended before its last output time, and when.
struct RunEnd {
    bool early = false;
    double reached = 0.0;  // the time the run ended at
    double asked = 0.0;    // the last output time (the start when there is none)
    std::string because;   // end_reason_words of the end
};
RunEnd run_end(const Case& c, const velmor_summary& s);

nlohmann::json case_to_json(const Case& c);

// What a continuation from an earlier run's folder was handed: the folder,
// and whether the column's cracks were closed (the earlier run dried), with
// the column's height before and after and the crack volume between them.
nlohmann::json handed_on_json(const Case& c);

// The run's own check of its solids and water (results.json's
// "balance_check"), and the warnings it gives, a line each without the
// run's name: none when both balances hold.
nlohmann::json balance_check_json(const Case& c, const BalanceCheck& b);
std::vector<std::string> balance_warnings(const Case& c, const BalanceCheck& b);
// `stopped_by` names what stopped a run that the host stopped ("SIGINT",
// "--max-steps 100"); empty otherwise.
nlohmann::json summary_to_json(const velmor_summary& s, const std::string& stopped_by = "");
// The in/out and out arguments by name: stage and output arrays whole, VOID
// and ELEV up to the final node count, result arrays up to their last
// written slot, TDES and TSWE null when the run did not set them.
nlohmann::json written_back_to_json(const Arguments& a, int final_nnode);

// results.json is written under this name in the same folder and renamed
// when complete, so that a run ended while writing it leaves none.
const char* results_temp_name();

// Writes results.json, profiles.csv, timeseries.csv and, for a desiccation
// run, cracks.csv into `dir`, from the written-back arguments and what the
// recorder kept. On failure returns false with `why` naming the file.
// With the unload-reload branch, column.csv too: the final column with the
// preconsolidation stress of each node, which a continuation
// ([initial] from) reads back.
bool write_results(const std::string& dir, const Case& c, const Arguments& a, const velmor_summary& s,
                   const RunRecorder& record, const std::string& stopped_by, std::string& why,
                   const velmor_recompression* branch = nullptr);

// The final column with its preconsolidation stresses, in a run's folder.
inline constexpr const char* kColumnFile = "column.csv";

// results.json of a raw argument set (`run --arguments`): the summary,
// "final" (the final column) and "args" (every written-back argument), as
// in the results of a case; the rest needs a case.
bool write_argument_results(const std::string& dir, const Arguments& a, const velmor_summary& s,
                            const std::string& stopped_by, std::string& why);

// The header rows of the CSV files, with the units of the case.
std::string timeseries_header(const Case& c);
std::string profiles_header(const Case& c);

// The rows of "ts.out": six fixed columns of 11 characters (time, height,
// average dry unit weight, outflow top, outflow bottom, crust thickness); header
// and closing lines are skipped, and so is a row repeating the one before.
std::vector<std::vector<double>> read_time_series(const std::string& path);

}  // namespace slurrysim::app
