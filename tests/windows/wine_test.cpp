// The Windows DLLs of both widths under wine, loaded by a Windows host the
// way a front end loads them: every reference run compared with the same
// comparison as the Linux runs, after the CR LF line ends of the platform are
// checked and turned into LF; the export and import tables; the plain name on
// 32-bit; the console a host without one gets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "slurrysim/velmor.h"
#include "support/case_runner.h"
#include "support/reference_compare.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using slurrysim::golden::compare_dirs;
using slurrysim::golden::reference_case_names;
using slurrysim::golden::reference_present;
using slurrysim::golden::reference_returned;
using slurrysim::support::ChildOptions;
using slurrysim::support::ChildOutcome;
using slurrysim::support::ChildOutput;
using slurrysim::support::read_file;
using slurrysim::support::run_child;

namespace {

// The longest reference run takes a few seconds under wine; this only ends
// a run that hangs.
constexpr double kTimeoutSeconds = 300.0;

const fs::path kReference = slurrysim::golden::reference_root();

struct Width {
    std::string name;  // "win32", "win64"
    fs::path build;    // the cross build
    fs::path prefix;   // the wine prefix its tests share
};

const Width kWin32{"win32", fs::path(SLURRYSIM_BINARY_DIR) / "win32", fs::path(SLURRYSIM_WINE_PREFIXES) / "win32"};
const Width kWin64{"win64", fs::path(SLURRYSIM_BINARY_DIR) / "win64", fs::path(SLURRYSIM_WINE_PREFIXES) / "win64"};

fs::path dll_of(const Width& w) { return w.build / "slurrysim.dll"; }
fs::path host_of(const Width& w) { return w.build / "tests" / "windows" / "host" / "velmor_host.exe"; }

// wine gives the Unix root as drive Z:
std::string windows_path(const fs::path& p) { return "Z:" + fs::absolute(p).string(); }

fs::path run_dir(const Width& w, const std::string& group, const std::string& name) {
    return fs::path(SLURRYSIM_BINARY_DIR) / "wine_runs" / w.name / group / name;
}

// Runs the host under wine in a fresh working directory dir, its standard
// output in "console.txt" and its standard error in "stderr.txt".
ChildOutcome run_host(const Width& w, const fs::path& case_json, const fs::path& dir,
                      const std::vector<std::string>& options = {}) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    std::vector<std::string> argv = {SLURRYSIM_WINE, host_of(w).string(), windows_path(dll_of(w)),
                                     windows_path(case_json)};
    argv.insert(argv.end(), options.begin(), options.end());

    ChildOptions o;
    o.dir = dir;
    o.out = ChildOutput::File;
    o.out_file = "console.txt";
    o.null_stdin = true;
    o.timeout_seconds = kTimeoutSeconds;
    return run_child(o, [&](slurrysim::support::ChildReport&) {
        const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || ::dup2(err, 2) < 0) return slurrysim::support::kChildNoOutput;
        ::setenv("WINEPREFIX", w.prefix.c_str(), 1);
        ::setenv("WINEDEBUG", "-all", 1);
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        return 127;
    });
}

std::string describe(const ChildOutcome& c) {
    if (!c.started) return "not started: " + c.error;
    if (c.timed_out) return "killed after the time limit";
    if (c.signal != 0) return "ended by signal " + std::to_string(c.signal);
    return "exit status " + std::to_string(c.exit_status);
}

constexpr const char* kTextFiles[] = {"input",       "vd.out",    "ts.out",     "tc.out",
                                      "heights.out", "voids.out", "console.txt"};

// Every line of the text files ends with CR LF, as text files on Windows do;
// then the line ends become LF for the comparison. Returns the problems.
std::string check_and_convert_line_ends(const fs::path& dir) {
    std::string problems;
    for (const char* name : kTextFiles) {
        const fs::path p = dir / name;
        if (!fs::exists(p)) continue;
        const std::string raw = read_file(p);
        std::string lf;
        lf.reserve(raw.size());
        int line = 1;
        bool bad = false;
        for (std::size_t k = 0; k < raw.size(); ++k) {
            const char c = raw[k];
            if (c == '\r' && k + 1 < raw.size() && raw[k + 1] == '\n') continue;  // the LF follows
            const bool after_cr = k > 0 && raw[k - 1] == '\r';
            if (((c == '\n' && !after_cr) || c == '\r') && !bad) {
                bad = true;
                problems += std::string(name) + ": line " + std::to_string(line) + " does not end with CR LF\n";
            }
            if (c == '\n') ++line;
            lf += c;
        }
        if (!raw.empty() && raw.back() != '\n')
            problems += std::string(name) + ": the last line has no line end\n";
        std::ofstream(p, std::ios::binary | std::ios::trunc) << lf;
    }
    return problems;
}

// ---- Every reference run in both widths ---------------------------------------

struct GoldenParam {
    const Width* width;
    std::string name;
};

std::vector<GoldenParam> golden_params() {
    std::vector<GoldenParam> out;
    for (const Width* w : {&kWin32, &kWin64})
        for (const std::string& name : reference_case_names()) out.push_back({w, name});
    return out;
}

void PrintTo(const GoldenParam& p, std::ostream* os) { *os << p.width->name << " " << p.name; }

class WineGolden : public ::testing::TestWithParam<GoldenParam> {};

// The DLL's power function is mingw-w64's, which rounds about one result in
// six hundred to the other neighbour than the C library of the reference
// runs does. That changes the last bits of a few values and nothing a run
// prints to its four digits, except the console's iteration error levels
// once a step has converged: differences of nearly equal doubles, below
// 1e-13, whose digits are the rounding itself. Below this they count as
// equal on the console; the files and the written-back arguments are
// compared exactly as the Linux runs are.
constexpr double kRoundingNoise = 1e-12;

// A run whose path parts from the reference's: where a step's iteration
// stalls (the error level stays put, above the tolerance) and the
// rising-error test compares two error levels equal but for their last bits.
// Up to that line the console must agree; after it each path is sound on
// its own.
struct PartingRun {
    std::string name;
    int line;               // the reference console's line where the paths part
    std::string ref_text;   // what the reference has there
};
const PartingRun kPartingRuns[] = {
    {"c24_contin_inst_first", 278, "  INSTABILITY OCCURS!!!!!!!!"},
};

const PartingRun* parting(const std::string& name) {
    for (const PartingRun& p : kPartingRuns)
        if (p.name == name) return &p;
    return nullptr;
}

TEST_P(WineGolden, MatchesTheReference) {
    const Width& w = *GetParam().width;
    const std::string& name = GetParam().name;
    ASSERT_TRUE(reference_present(name));
    const fs::path ref = kReference / name;
    const fs::path ours = run_dir(w, "single", name);

    const ChildOutcome run = run_host(w, ref / "case.json", ours);
    ASSERT_TRUE(run.started && !run.timed_out && run.signal == 0) << describe(run);
    // a fatal stop ends the process from inside the call with status 1
    const bool returned = reference_returned(ref);
    ASSERT_EQ(run.exit_status, returned ? 0 : 1)
        << (returned ? "the call should have returned" : "a fatal stop should end the host with status 1") << "\n"
        << read_file(ours / "stderr.txt");
    EXPECT_EQ(fs::exists(ours / "args.json"), returned);
    std::ofstream(ours / "meta.json") << "{\"returned\": " << (returned ? "true" : "false") << "}";
    EXPECT_EQ(check_and_convert_line_ends(ours), "");

    slurrysim::golden::CompareOptions options;
    options.atol = kRoundingNoise;
    if (const PartingRun* p = parting(name)) {
        const std::vector<std::string> a = slurrysim::support::lines_of(read_file(ours / "console.txt"));
        const std::vector<std::string> b = slurrysim::support::lines_of(read_file(ref / "console.txt"));
        ASSERT_GE(b.size(), static_cast<std::size_t>(p->line));
        ASSERT_EQ(b[p->line - 1], p->ref_text) << "the reference changed: find where the paths part again";
        ASSERT_GE(a.size(), static_cast<std::size_t>(p->line));
        for (int k = 0; k < p->line - 1; ++k) {
            const std::string why = slurrysim::golden::compare_lines(a[k], b[k], "console.txt", options);
            ASSERT_EQ(why, "") << "console.txt:" << k + 1 << " before the paths part\n  ours: " << a[k]
                               << "\n  ref:  " << b[k];
        }
        EXPECT_NE(a[p->line - 1], p->ref_text) << "the paths no longer part here: compare the whole run again";
        return;
    }

    // the files and the written-back arguments exactly as on Linux ...
    const auto strict = compare_dirs(ours.string(), ref.string());
    for (const auto& d : strict.differences)
        ASSERT_EQ(d.file, "console.txt") << name << " under wine (" << w.name << ") differs from the reference\n"
                                         << "  ours: " << ours.string() << "\n  ref:  " << ref.string() << "\n"
                                         << strict.report(10);
    // ... and the console but for the rounding noise
    const auto cmp = compare_dirs(ours.string(), ref.string(), options);
    EXPECT_TRUE(cmp.ok()) << name << " under wine (" << w.name << ") differs from the reference\n"
                          << "  ours: " << ours.string() << "\n  ref:  " << ref.string() << "\n"
                          << cmp.report(10);
}

INSTANTIATE_TEST_SUITE_P(Reference, WineGolden, ::testing::ValuesIn(golden_params()),
                         [](const ::testing::TestParamInfo<GoldenParam>& info) {
                             return info.param.width->name + "_" + info.param.name;
                         });

// A 32-bit host may also look VELMOR up under its plain name: the same
// routine, the same convention.
TEST(WineHost, PlainNameOn32BitCallsTheSameRoutine) {
    const std::string name = "c13_no1";
    const fs::path ref = kReference / name;
    const fs::path ours = run_dir(kWin32, "plain", name);
    const ChildOutcome run = run_host(kWin32, ref / "case.json", ours, {"--plain"});
    ASSERT_TRUE(run.started && run.exited && run.exit_status == 0)
        << describe(run) << "\n"
        << read_file(ours / "stderr.txt");
    std::ofstream(ours / "meta.json") << "{\"returned\": true}";
    EXPECT_EQ(check_and_convert_line_ends(ours), "");
    slurrysim::golden::CompareOptions options;
    options.atol = kRoundingNoise;
    const auto cmp = compare_dirs(ours.string(), ref.string(), options);
    EXPECT_TRUE(cmp.ok()) << cmp.report(10);
}

// Callbacks of the library's own convention: on 32 bits a standard-call
// callback (a spreadsheet macro's AddressOf) is called as the callee expects,
// so the run goes on to its end with its files whole, and every accepted
// step reaches both the progress callback and the record hook.
TEST(WineHost, CallbacksOfTheLibrarysConventionAreCalled) {
    const std::string name = "c13_no1";
    const fs::path ref = kReference / name;
    for (const Width* w : {&kWin32, &kWin64}) {
        const fs::path ours = run_dir(*w, "callbacks", name);
        const ChildOutcome run = run_host(*w, ref / "case.json", ours, {"--callbacks"});
        ASSERT_TRUE(run.started && run.exited && run.exit_status == 0)
            << w->name << ": " << describe(run) << "\n" << read_file(ours / "stderr.txt");
        std::istringstream seen(read_file(ours / "callbacks.txt"));
        std::string word;
        long progress = 0, steps = 0, outputs = 0;
        double progress_time = 0, record_time = 0;
        seen >> word >> progress >> word >> steps >> word >> outputs >> word >> progress_time >> word >> record_time;
        ASSERT_TRUE(seen) << w->name << ": " << read_file(ours / "callbacks.txt");
        EXPECT_GT(progress, 0) << w->name;
        EXPECT_EQ(progress, steps) << w->name << ": each accepted step reaches both";
        EXPECT_GE(outputs, 2) << w->name << ": the start and the end at least";
        EXPECT_EQ(record_time, progress_time) << w->name;
        fs::remove(ours / "callbacks.txt");
        std::ofstream(ours / "meta.json") << "{\"returned\": true}";
        EXPECT_EQ(check_and_convert_line_ends(ours), "");
        slurrysim::golden::CompareOptions options;
        options.atol = kRoundingNoise;
        const auto cmp = compare_dirs(ours.string(), ref.string(), options);
        EXPECT_TRUE(cmp.ok()) << w->name << "\n" << cmp.report(10);
    }
}

// A host without a console of its own (a spreadsheet) gets one from each
// call, which takes the transcript and is released at the call's end: the
// host's standard output stays empty, and a second call in the same process
// opens a console again and writes the same files.
TEST(WineHost, HostWithoutConsoleGetsOneForEachCall) {
    const std::string name = "c13_no1";
    const fs::path ref = kReference / name;
    for (const Width* w : {&kWin32, &kWin64}) {
        const fs::path ours = run_dir(*w, "detached", name);
        const ChildOutcome run = run_host(*w, ref / "case.json", ours, {"--detached"});
        ASSERT_TRUE(run.started && run.exited && run.exit_status == 0)
            << w->name << ": " << describe(run) << "\n" << read_file(ours / "stderr.txt");
        EXPECT_EQ(read_file(ours / "console.txt"), "") << w->name << ": the transcript went to the host's output";
        fs::remove(ours / "console.txt");
        std::ofstream(ours / "meta.json") << "{\"returned\": true}";
        EXPECT_EQ(check_and_convert_line_ends(ours), "");

        // the reference without its transcript
        const fs::path expected = run_dir(*w, "detached", name + "_expected");
        std::error_code ec;
        fs::remove_all(expected, ec);
        fs::create_directories(expected);
        for (const auto& e : fs::directory_iterator(ref))
            if (e.path().filename() != "console.txt") fs::copy_file(e.path(), expected / e.path().filename());
        slurrysim::golden::CompareOptions options;
        options.atol = kRoundingNoise;
        const auto cmp = compare_dirs(ours.string(), expected.string(), options);
        EXPECT_TRUE(cmp.ok()) << w->name << "\n" << cmp.report(10);
    }
}

// ---- Export and import tables --------------------------------------------------

std::string objdump_p(const fs::path& dll) {
    ChildOptions o;
    o.out = ChildOutput::Pipe;
    o.null_stdin = true;
    o.timeout_seconds = 60;
    const std::string path = dll.string();
    const ChildOutcome c = run_child(o, [&](slurrysim::support::ChildReport&) {
        ::execl(SLURRYSIM_MINGW_OBJDUMP, SLURRYSIM_MINGW_OBJDUMP, "-p", path.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    EXPECT_TRUE(c.exited && c.exit_status == 0) << "objdump -p " << path << ": " << describe(c);
    return c.out;
}

// The names of the export table ("[Ordinal/Name Pointer] Table"), in its order.
std::vector<std::string> exported_names(const std::string& dump) {
    std::vector<std::string> names;
    std::istringstream in(dump);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
            inside = true;
            continue;
        }
        if (!inside) continue;
        const std::size_t b = line.find(']');
        if (line.find('[') == std::string::npos || b == std::string::npos) break;
        names.push_back(line.substr(line.find_first_not_of(' ', b + 1)));
    }
    return names;
}

// The DLLs named by the import table ("DLL Name: ...").
std::vector<std::string> imported_dlls(const std::string& dump) {
    std::vector<std::string> dlls;
    std::istringstream in(dump);
    std::string line;
    const std::string key = "DLL Name: ";
    while (std::getline(in, line))
        if (const std::size_t k = line.find(key); k != std::string::npos) dlls.push_back(line.substr(k + key.size()));
    return dlls;
}

// Every exported routine with the number of its arguments, all pointers.
const std::map<std::string, int> kRoutines = {
    {"VELMOR", 55},   {"velmor_run", 55}, {"velmor_last_summary", 1}, {"velmor_set_progress", 2},
    {"velmor_describe_argument", 2}, {"velmor_set_record_hook", 2}, {"velmor_request_stop", 0},
    {"velmor_end_reason_name", 1},    {"velmor_abi_version", 0}, {"velmor_steady_height", 56},
    {"velmor_end_reason_name", 1},    {"velmor_abi_version", 0},
    {"velmor_set_recompression", 1},
    {"f", 4},         {"f1", 7},          {"g", 6},                   {"g1", 8},
    {"m", 9},         {"m1", 13},         {"v", 11},                  {"evc", 5},
    {"devc", 5},      {"vct", 4},         {"dvct", 4},                {"al", 3},
    {"vc", 5},        {"ev", 4},          {"matcoe", 31},             {"bouncon", 40},
    {"tridag", 8},    {"step", 17},       {"nodint", 8},              {"nodredis", 8},
    {"boundmod", 24}, {"ssc", 32},        {"postpro", 37},            {"conpro", 6},
};

TEST(WineDll, ExportsEveryRoutineUnderItsNamesOnly) {
    // 32-bit: the standard-call name _NAME@n (n = 4 bytes per argument) and the plain name
    std::set<std::string> want32, want64;
    for (const auto& [name, args] : kRoutines) {
        want32.insert("_" + name + "@" + std::to_string(4 * args));
        want32.insert(name);
        want64.insert(name);
    }
    ASSERT_TRUE(want32.count("_VELMOR@220"));
    for (const auto& [w, want] : {std::pair{&kWin32, want32}, std::pair{&kWin64, want64}}) {
        const std::vector<std::string> names = exported_names(objdump_p(dll_of(*w)));
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want) << w->name;
        EXPECT_EQ(names.size(), want.size()) << w->name << ": a name exported twice";
        // the loader finds a name by binary search: the table must be in byte order
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << w->name << ": export names out of order";
    }
}

// A C host linked with the import library (not through GetProcAddress)
// finds the routines under the names the header gives them.
TEST(WineDll, ImportLibraryServesACHost) {
    for (const Width* w : {&kWin32, &kWin64}) {
        ChildOptions o;
        o.out = ChildOutput::Pipe;
        o.null_stdin = true;
        o.timeout_seconds = kTimeoutSeconds;
        const std::string exe = (w->build / "import_host.exe").string();
        const ChildOutcome c = run_child(o, [&](slurrysim::support::ChildReport&) {
            ::setenv("WINEPREFIX", w->prefix.c_str(), 1);
            ::setenv("WINEDEBUG", "-all", 1);
            ::execl(SLURRYSIM_WINE, SLURRYSIM_WINE, exe.c_str(), static_cast<char*>(nullptr));
            return 127;
        });
        ASSERT_TRUE(c.exited && c.exit_status == 0) << w->name << ": " << describe(c) << "\n" << c.out;
        const std::vector<std::string> lines = slurrysim::support::lines_of(c.out);
        ASSERT_EQ(lines.size(), 57u) << c.out;
        EXPECT_EQ(lines[0], "A1 0\r");
        EXPECT_EQ(lines[37], "VOID 20000\r");
        EXPECT_EQ(lines[54], "TSWE 0\r");
        EXPECT_EQ(lines[55], "end 0 none\r");
        EXPECT_EQ(lines[56], "abi " + std::to_string(VELMOR_ABI_VERSION) + " al 1.000000\r");
    }
}

TEST(WineDll, ImportsSystemDllsOnly) {
    for (const Width* w : {&kWin32, &kWin64}) {
        const std::vector<std::string> dlls = imported_dlls(objdump_p(dll_of(*w)));
        EXPECT_FALSE(dlls.empty()) << w->name;
        for (std::string d : dlls) {
            for (char& c : d) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const bool system = d == "kernel32.dll" || d == "msvcrt.dll" || d == "user32.dll" ||
                                d == "ucrtbase.dll" || d.rfind("api-ms-win-", 0) == 0;
            EXPECT_TRUE(system) << w->name << " imports " << d
                                << ": the compiler's runtime (libgcc, libstdc++, winpthread) belongs inside the DLL";
        }
    }
}

}  // namespace
