/*
 * Loads a reference case into argument memory that parent and child share, then makes one call on
 * it in a forked child. load_case fills the inputs, and run_in_child picks the entry point and
 * gathers status, console and echo file from a scratch folder. Values the call writes back need no
 * transfer, because they land in the shared mapping.
 */
#include "support/echo_run.h"

#include <sys/mman.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/fatal_stop.h"
#include "output/console.h"
#include "output/result_files.h"
#include "run/host_arguments.h"
#include "state/library_state.h"

namespace echo_support {
namespace fs = std::filesystem;

SharedArgs::SharedArgs() {
    // MAP_SHARED keeps these pages common after a fork; in a private mapping the child's writes
    // would stay in its own copy.
    void* m = mmap(nullptr, sizeof(CaseArgs), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    p_ = new (m) CaseArgs{};
    slurrysim::support::clear_arguments(*p_, slurrysim::support::kUnsetResult);
}

SharedArgs::~SharedArgs() { munmap(p_, sizeof(CaseArgs)); }

void load_case(const std::string& case_dir, CaseArgs& c) {
    std::string text;
    if (!read_file(case_dir + "/case.json", text))
        throw std::runtime_error(case_dir + "/case.json cannot be read: the reference runs belong to the "
                                 "repository (tests/golden)");
    const auto j = nlohmann::json::parse(text);
    const auto& args = j.at("args");
    using slurrysim::support::ArgumentKind;
    for (int k = 0; k < slurrysim::support::kArgumentCount; ++k) {
        const auto& [key, kind, use] = slurrysim::support::kArguments[static_cast<size_t>(k)];
        const std::string name(key);
        // A kind without a branch here keeps the value it had, such as the unset mark from the
        // SharedArgs constructor.
        if (kind == ArgumentKind::Real) {
            *slurrysim::support::real_at(c, k) = args.value(name, 0.0);
        } else if (kind == ArgumentKind::Int) {
            *slurrysim::support::int_at(c, k) = args.value(name, 0);
        } else if (kind == ArgumentKind::Stage || kind == ArgumentKind::Node) {
            double* data = slurrysim::support::real_at(c, k);
            const size_t cap = slurrysim::support::room(kind);
            // Clearing the whole room first removes what an earlier load left, even when the key
            // is absent.
            std::fill(data, data + cap, 0.0);
            if (!args.contains(name)) continue;
            const auto& v = args.at(name);
            for (size_t i = 0; i < v.size() && i < cap; ++i) data[i] = v[i].get<double>();
        }
    }
}

namespace {

int echo_only(CaseArgs& c) {
    using namespace slurrysim;
    VelmorArgs va = slurrysim::support::argument_pointers(c);
    RunState& s = run_state();
    console::allocate();
    int rc = 0;
    try {
        s.reset_groups();
        echo(s, va);
    } catch (const FatalStop&) {
        rc = 1;
    }
    // Outside the try block, so a fatal stop is followed by the same write-back, file closing and
    // console flush as a normal return.
    write_back(s, va);
    const char* bad = nullptr;
    files::close_all(&bad);
    console::flush();
    c.state_ME = s.ME;
    return rc;
}

}  // namespace

Outcome run_in_child(CaseArgs& args, Entry entry) {
    const slurrysim::support::ScratchDir dir("slurrysim_echo_");
    slurrysim::support::ChildOptions options;
    options.dir = dir.path();
    options.out = slurrysim::support::ChildOutput::File;
    options.out_file = "console.txt";
    const auto child = slurrysim::support::run_child(options, [&](slurrysim::support::ChildReport&) {
        switch (entry) {
            case Entry::Run: return slurrysim::support::run_velmor(args);
            case Entry::Velmor: slurrysim::support::call_VELMOR(args); return 0;
            case Entry::EchoOnly: return echo_only(args);
        }
        return 0;
    });
    // Covers a failed fork only: a child that could not enter its folder still counts as started
    // and shows up as status 120.
    if (!child.started) throw std::runtime_error(child.error);
    Outcome out;
    out.status = child.exited ? child.exit_status : -1;
    // Both files must be read before dir goes out of scope, since its destructor normally removes
    // the folder.
    out.console = read_file(dir / "console.txt");
    out.input = read_file(dir / "input");
    return out;
}

}  // namespace echo_support
