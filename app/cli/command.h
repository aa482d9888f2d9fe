// A command of the program, `slurrysim NAME ...`: the options it adds to its
// part of the command line, and what it runs once they are parsed.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <span>
#include <string>

#include "base/exit_status.h"

namespace slurrysim::app {

// What a command runs once its options are parsed; returns the exit status.
// `on_exception` is the status the program ends with should anything throw:
// a bad input until the command starts to write, results not written once
// it has.
using CommandRun = std::function<int(int& on_exception)>;

struct Command {
    const char* name;     // the first word: "run"
    const char* summary;  // its line in `slurrysim --help`
    // Adds the command's arguments, options and footer to its sub-command;
    // the function it returns reads them once they are parsed.
    CommandRun (*add)(CLI::App& command);
};

// Every command, in the order the help lists them.
std::span<const Command> commands();

// The error a first word that names no command gets: the word, and the
// commands there are.
std::string unknown_command_message(const std::string& word);

// Parses the command line and runs the command it names; returns the exit
// status. `version` is "slurrysim 1.2.3".
int run_command_line(int argc, char** argv, const std::string& version, int& on_exception);

}  // namespace slurrysim::app
