// The cost of one call in a fresh process, which a calibration or a Monte
// Carlo sweep pays for each of its hundreds of short runs: the first call
// of a process makes the library's state (the node arrays of the run and of
// the routines' scratch space, the buffers of the console and the files),
// and its pages are touched for the first time.
//
// Each sample forks a child of this process that makes one call in a
// scratch folder of its own (the transcript thrown away) and ends; the
// parent times the child from the fork to its end and takes its page
// faults. A child that only ends gives the cost of the process itself,
// which is taken off.
//
// Usage: fresh_call_bench [--samples N] [case ...]
//   the cases are folders of the reference runs (default: a run refused by
//   the echo, one that ends after set-up and the initial output, and one
//   with a single output time).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "slurrysim/velmor.h"
#include "support/case_json_arguments.h"

#ifndef SLURRYSIM_REFERENCE_DIR
#define SLURRYSIM_REFERENCE_DIR "tests/golden"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kDefaultCases[] = {"c25_refused_maxdt0", "c12_no0", "c13_no1"};

// The arguments of a case.json: a scalar not given is 0, an array given
// shorter is padded with 0.0, result arrays start at -7777.0.
bool read_case(const std::string& path, velmor_arguments& x) {
    std::ifstream in(path);
    if (!in) return false;
    const nlohmann::json args = nlohmann::json::parse(in).at("args");
    slurrysim::support::fill_arguments(args, x);
    return true;
}

struct Sample {
    double ms = 0;       // fork to the child's end
    long faults = 0;     // the child's page faults (minor and major)
    int status = -1;     // the child's exit status
};

// One child: in `folder`, makes the call on `x` (or, without x, ends at once).
Sample one_child(const std::string& folder, velmor_arguments* x) {
    Sample s;
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return s;
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(70);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, 1) < 0) ::_exit(71);
        ::_exit(x ? velmor_run(VELMOR_ARGUMENTS_OF(x)) : 0);
    }
    int status = 0;
    struct rusage use {};
    while (::wait4(pid, &status, 0, &use) < 0)
        if (errno != EINTR) return s;
    s.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    s.faults = use.ru_minflt + use.ru_majflt;
    s.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Figures {
    double median_ms = 0, best_ms = 0, faults = 0;
    int status = -1;
};

Figures measure(const std::string& folder, velmor_arguments* x, int samples) {
    std::vector<double> ms, faults;
    Figures f;
    one_child(folder, x);  // the folder's files exist from then on, as in the timed calls
    for (int k = 0; k < samples; ++k) {
        const Sample s = one_child(folder, x);
        ms.push_back(s.ms);
        faults.push_back(static_cast<double>(s.faults));
        f.status = s.status;
    }
    f.median_ms = median(ms);
    f.best_ms = *std::min_element(ms.begin(), ms.end());
    f.faults = median(faults);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 200;
    std::vector<std::string> cases;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--samples") == 0 && k + 1 < argc) {
            samples = std::atoi(argv[++k]);
            if (samples < 1) {
                std::fprintf(stderr, "fresh_call_bench: --samples must be a whole number greater than 0, not %s\n",
                             argv[k]);
                return 64;
            }
        } else {
            cases.emplace_back(argv[k]);
        }
    }
    if (cases.empty()) cases.assign(std::begin(kDefaultCases), std::end(kDefaultCases));

    std::error_code ec;
    const fs::path scratch = fs::temp_directory_path() / ("fresh_call_bench." + std::to_string(::getpid()));
    fs::create_directories(scratch, ec);
    if (ec) {
        std::fprintf(stderr, "fresh_call_bench: %s cannot be made: %s\n", scratch.c_str(), ec.message().c_str());
        return 73;
    }
    auto args = std::make_unique<velmor_arguments>();
    const Figures alone = measure(scratch.string(), nullptr, samples);
    std::printf("a fresh process alone: %.3f ms (best %.3f), %.0f page faults; %d samples each\n",
                alone.median_ms, alone.best_ms, alone.faults, samples);
    int rc = 0;
    for (const std::string& name : cases) {
        const std::string path = std::string(SLURRYSIM_REFERENCE_DIR) + "/" + name + "/case.json";
        if (!read_case(path, *args)) {
            std::fprintf(stderr, "fresh_call_bench: %s cannot be read\n", path.c_str());
            rc = 66;
            continue;
        }
        const fs::path folder = scratch / name;
        fs::create_directories(folder, ec);
        const Figures f = measure(folder.string(), args.get(), samples);
        std::printf("%-28s one call in a fresh process: %.3f ms (best %.3f), %.0f page faults more than the "
                    "process alone; velmor_run returned %d\n",
                    name.c_str(), f.median_ms - alone.median_ms, f.best_ms - alone.best_ms, f.faults - alone.faults,
                    f.status);
    }
    fs::remove_all(scratch, ec);
    return rc;
}
