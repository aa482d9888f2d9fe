#include "support/echo_run.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/fatal_stop.h"
#include "output/console.h"
#include "output/result_files.h"
#include "run/run_state.h"
#include "slurrysim/velmor.h"

namespace echo_support {
namespace fs = std::filesystem;

SharedArgs::SharedArgs() {
    void* m = mmap(nullptr, sizeof(CaseArgs), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    p_ = new (m) CaseArgs{};
    for (double* r : {p_->RNODE, p_->RELEV, p_->RVOID}) std::fill(r, r + 2703, -7777.0);
    for (double* r : {p_->RHGT, p_->RTIME}) std::fill(r, r + 53, -7777.0);
    for (double* r : {p_->CTIME, p_->CDEPTH, p_->CHGT, p_->CVTOT, p_->CVCRK, p_->CVFLU, p_->CLOSS,
                      p_->CRATE})
        std::fill(r, r + 20000, -7777.0);
    p_->HSOLID = p_->TDES = p_->TSWE = -7777.0;
}

SharedArgs::~SharedArgs() { munmap(p_, sizeof(CaseArgs)); }

std::vector<std::string> case_names(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_directory() && fs::exists(e.path() / "case.json")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

void load_case(const std::string& case_dir, CaseArgs& c) {
    const auto j = nlohmann::json::parse(read_file(case_dir + "/case.json"));
    const auto& args = j.at("args");
    const std::pair<const char*, double*> reals[] = {
        {"A1", &c.A1}, {"B1", &c.B1}, {"C", &c.C},   {"D", &c.D},     {"Z1", &c.Z1},
        {"A2", &c.A2}, {"B2", &c.B2}, {"a", &c.a},   {"b", &c.b},     {"c", &c.c},
        {"d", &c.d},   {"ETA", &c.ETA}, {"CV", &c.CV}, {"GS", &c.GS}, {"GW", &c.GW},
        {"H0", &c.H0}, {"LT", &c.LT}, {"HT", &c.HT}, {"VT", &c.VT},   {"VB", &c.VB},
        {"HB", &c.HB}, {"LX", &c.LX}, {"ME", &c.ME}, {"TSTART", &c.TSTART}, {"MAXDT", &c.MAXDT}};
    const std::pair<const char*, int32_t*> ints[] = {
        {"KDES", &c.KDES}, {"KFILL", &c.KFILL}, {"NS", &c.NS}, {"KTOP", &c.KTOP},
        {"KBOT", &c.KBOT}, {"NO", &c.NO},       {"KINIT", &c.KINIT}, {"ND", &c.ND}};
    struct ArrayField {
        const char* name;
        double* data;
        size_t cap;
    };
    const ArrayField arrays[] = {{"TBF", c.TBF, 50},  {"TEF", c.TEF, 50},       {"FRH", c.FRH, 50},
                                 {"OPT", c.OPT, 50},  {"VOID", c.VOID, 20000}, {"ELEV", c.ELEV, 20000}};
    for (const auto& [key, p] : reals) *p = args.value(key, 0.0);
    for (const auto& [key, p] : ints) *p = args.value(key, 0);
    for (const auto& f : arrays) {
        std::fill(f.data, f.data + f.cap, 0.0);
        if (!args.contains(f.name)) continue;
        const auto& v = args.at(f.name);
        for (size_t i = 0; i < v.size() && i < f.cap; ++i) f.data[i] = v[i].get<double>();
    }
}

namespace {

#define ECHO_ARG_POINTERS(c)                                                                     \
    &c.A1, &c.B1, &c.C, &c.D, &c.Z1, &c.KDES, &c.A2, &c.B2, &c.a, &c.b, &c.c, &c.d, &c.ETA,      \
        &c.CV, &c.GS, &c.GW, &c.H0, &c.KFILL, &c.NS, c.TBF, c.TEF, c.FRH, &c.KTOP, &c.LT, &c.HT, \
        &c.VT, &c.KBOT, &c.VB, &c.HB, &c.LX, &c.ME, &c.TSTART, &c.NO, c.OPT, &c.MAXDT, &c.KINIT, \
        &c.ND, c.VOID, c.ELEV, c.RNODE, c.RELEV, c.RVOID, c.RHGT, c.RTIME, c.CTIME, c.CDEPTH,    \
        c.CHGT, c.CVTOT, c.CVCRK, c.CVFLU, c.CLOSS, c.CRATE, &c.HSOLID, &c.TDES, &c.TSWE

int echo_only(CaseArgs& c) {
    using namespace slurrysim;
    VelmorArgs va{ECHO_ARG_POINTERS(c)};
    RunState& s = run_state();
    console::allocate();
    int rc = 0;
    try {
        s.reset_for_call(va);
        echo(s, va);
    } catch (const FatalStop&) {
        rc = 1;
    }
    const char* bad = nullptr;
    files::close_all(&bad);
    console::flush();
    c.state_ME = s.ME;
    return rc;
}

[[noreturn]] void child(CaseArgs& c, Entry entry, const std::string& dir) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    int fd = open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(121);
    close(fd);
    int rc = 0;
    switch (entry) {
        case Entry::Run: rc = velmor_run(ECHO_ARG_POINTERS(c)); break;
        case Entry::Velmor: VELMOR(ECHO_ARG_POINTERS(c)); break;
        case Entry::EchoOnly: rc = echo_only(c); break;
    }
    std::fflush(nullptr);
    _exit(rc);
}

}  // namespace

Outcome run_in_child(CaseArgs& args, Entry entry) {
    char tmpl[] = "/tmp/slurrysim_echo_XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("cannot make a temporary directory");
    const std::string dir = tmpl;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) child(args, entry, dir);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    Outcome out;
    out.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    out.console = read_file(dir + "/console.txt");
    out.input = read_file(dir + "/input");
    std::error_code ec;
    fs::remove_all(dir, ec);
    return out;
}

}  // namespace echo_support
