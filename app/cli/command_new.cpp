// slurrysim new: a commented case file from a template.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "base/messages.h"
#include "case/templates.h"
#include "cli/command.h"

namespace slurrysim::app {
namespace {

// Looks up a template by name and writes its text to standard output or to a file. add_new binds
// the options to a shared NewArguments, and the function it returns calls make_new, which refuses
// an unknown name before it touches any file.
struct NewArguments {
    std::string template_name;
    std::string file;  // empty or "-": standard output
    bool force = false;
};

int make_new(const NewArguments& a) {
    const Template* t = find_template(a.template_name);
    if (!t) {
        std::string list;
        for (const auto& x : templates()) list += (list.empty() ? "" : ", ") + std::string(x.name);
        return error(kExitBadInput, "unknown template \"" + a.template_name + "\": choose one of " + list);
    }
    if (a.file.empty() || a.file == "-") {
        std::fputs(t->text, stdout);
        return kExitOk;
    }
    std::error_code ec;
    // With an error code exists does not throw: a path it cannot examine counts as absent here,
    // and a failure to write there shows in the stream test below.
    if (std::filesystem::exists(a.file, ec) && !a.force)
        return error(kExitBadInput, a.file + " exists: give --force to overwrite it");
    std::ofstream out(a.file);
    out << t->text;
    // Close before testing: buffered text may reach the file only now, so a full disk can show up
    // this late. The same test catches a file that did not open.
    out.close();
    if (out.fail()) return error(kExitNotWritten, a.file + " could not be written");
    std::fprintf(stderr, "slurrysim: wrote the %s template to %s\n", t->name, a.file.c_str());
    return kExitOk;
}

}  // namespace

CommandRun add_new(CLI::App& cmd) {
    auto a = std::make_shared<NewArguments>();
    cmd.add_option("TEMPLATE", a->template_name, "fresh, filling, desiccation or continuation")->required();
    cmd.add_option("-o,--output", a->file, "File to write (default: standard output)");
    cmd.add_flag("--force", a->force, "Overwrite an existing file (default: refuse)");
    cmd.footer(
        "Examples:\n"
        "  slurrysim new fresh > pond.toml\n"
        "  slurrysim new filling -o staged.toml\n"
        "  slurrysim new desiccation -o drying.toml\n"
        "  slurrysim new continuation -o later.toml");
    return [a](int& on_exception) {
        // Set before the work, so an exception out of make_new leaves this status with the caller.
        on_exception = kExitNotWritten;
        return make_new(*a);
    };
}

}  // namespace slurrysim::app
