/*
 * Runs the built command-line program through the shell in a given folder and reads back what it
 * left there. The fixture makes its scratch folder in SetUp, so run() relies on SetUp having got
 * past the skip. Each run() replaces both capture files and err_.
 */
#include "support/program.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

namespace slurrysim::support {

std::string program_path() { return SLURRYSIM_BINARY_DIR "/app/slurrysim"; }

int run_program(const std::filesystem::path& dir, const std::string& args) {
    const std::string cmd =
        "cd '" + dir.string() + "' && '" + program_path() + "' " + args + " >.stdout 2>.stderr </dev/null";
    const int raw = std::system(cmd.c_str());
    // system() gives a wait status, not an exit code, so it is unpacked first; a failed cd also
    // ends as a nonzero status.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::vector<std::vector<std::string>> read_csv(const std::filesystem::path& path) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> row;
        std::string cell;
        bool quoted = false;
        // Traced: "a,""b""" between commas becomes the one cell a,"b".
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char ch = line[i];
            if (quoted && ch == '"' && i + 1 < line.size() && line[i + 1] == '"') cell += '"', ++i;
            else if (ch == '"') quoted = !quoted;
            else if (ch == ',' && !quoted) row.push_back(cell), cell.clear();
            else cell += ch;
        }
        row.push_back(cell);
        rows.push_back(row);
    }
    return rows;
}

void ProgramTest::SetUp() {
    if (!std::filesystem::exists(program_path())) GTEST_SKIP() << program_path() << " is not built";
    scratch_.emplace(prefix_);
    dir_ = scratch_->path();
}

int ProgramTest::run(const std::string& args) {
    const int status = run_program(dir_, args);
    err_ = read_file(dir_ / ".stderr");
    return status;
}

}  // namespace slurrysim::support
