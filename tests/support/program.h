// The command-line program as the tests run it: in a folder of its own,
// with no input, its output caught in files there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch.h"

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

// A test of the program in a scratch folder of its own, named from prefix;
// skipped when the program is not built. A fixture that adds to SetUp calls
// this one first and returns when IsSkipped().
class ProgramTest : public ::testing::Test {
protected:
    explicit ProgramTest(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override;
    // Runs the program in the folder; its exit status, its standard error
    // in err_.
    int run(const std::string& args);

    std::optional<ScratchDir> scratch_;  // made once the test is not skipped
    std::filesystem::path dir_;
    std::string err_;

private:
    std::string prefix_;
};

}  // namespace slurrysim::support
