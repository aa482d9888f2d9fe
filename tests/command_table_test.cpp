// The table of commands is what the program offers: its help, the message
// for a word that is no command, and the commands it runs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "support/program.h"
#include "support/scratch.h"

namespace {

using slurrysim::support::read_file;

class CommandTable : public slurrysim::support::ProgramTest {
protected:
    CommandTable() : ProgramTest("slurrysim-commands-") {}
    std::string out() const { return read_file(dir_ / ".stdout"); }
};

TEST_F(CommandTable, AWordThatIsNoCommandIsToldTheTablesCommands) {
    std::string names;
    for (const auto& c : slurrysim::app::commands()) names += (names.empty() ? "" : ", ") + std::string(c.name);
    ASSERT_EQ(run("frobnicate pond.toml"), 2);
    EXPECT_EQ(err_, "slurrysim: error: unknown command \"frobnicate\": choose one of " + names +
                        " (slurrysim --help)\n");
    EXPECT_EQ(out(), "");
}

TEST_F(CommandTable, TheHelpListsTheTableInOrderAndEachCommandAnswers) {
    ASSERT_EQ(run("--help"), 0);
    // The lines under "Subcommands:" up to the blank line: name, then summary.
    std::istringstream help(out());
    std::vector<std::string> listed;
    bool in_list = false;
    for (std::string line; std::getline(help, line);) {
        if (line == "Subcommands:") in_list = true;
        else if (in_list && line.empty()) break;
        else if (in_list) listed.push_back(line);
    }
    const auto table = slurrysim::app::commands();
    ASSERT_EQ(listed.size(), table.size()) << out();
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::istringstream words(listed[i]);
        std::string name;
        words >> name;
        std::string summary;
        std::getline(words >> std::ws, summary);
        EXPECT_EQ(name, table[i].name);
        EXPECT_EQ(summary, table[i].summary);
        // Each command parses its own options: --help prints its usage.
        EXPECT_EQ(run(std::string(table[i].name) + " --help"), 0) << table[i].name << ": " << err_;
        EXPECT_NE(out().find(table[i].summary), std::string::npos) << table[i].name;
    }
}

}  // namespace
