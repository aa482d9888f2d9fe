// The command-line program as the tests run it: in a folder of its own,
// with no input, its output caught in files there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace slurrysim::support {

// The program of this build.
std::string program_path();

// Runs the program with `args` (words for the shell) in `dir`, standard
// output into dir/.stdout and standard error into dir/.stderr. Its exit
// status; -1 when a signal ended it.
int run_program(const std::filesystem::path& dir, const std::string& args);

// The rows of a CSV file as the program writes them: a cell that holds a
// comma or a quote is quoted, its quotes doubled.
std::vector<std::vector<std::string>> read_csv(const std::filesystem::path& path);

}  // namespace slurrysim::support
