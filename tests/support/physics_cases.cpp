/*
 * Runs soil cases built in the tests through the case runner and turns what they leave behind into
 * numbers. A test starts from fresh_case, changes what it needs and hands the arguments to run,
 * which writes a case.json, has golden::run_case call it in a child and reads args.json,
 * console.txt and ts.out into a Run. The remaining functions derive soil values or pick figures
 * out of such results. Run::error has to be looked at first, since a failed call leaves the
 * results empty.
 */
#include "support/physics_cases.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "support/case_runner.h"

namespace fs = std::filesystem;

namespace slurrysim::physics {
namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A field of "ts.out" (E11.4) as a number; false when it is not one whole.
bool parse_field(const std::string& field, double& x) {
    const char* b = field.c_str();
    while (*b == ' ') ++b;
    if (*b == '\0') return false;
    char* e = nullptr;
    x = std::strtod(b, &e);
    // strtod must stop exactly at the end, so a field filled with stars or ending in a blank is
    // refused.
    return e != b && *e == '\0';
}

// The time-series lines: six E11.4 fields in fixed columns (a negative value
// fills its field, so the line is cut by columns, not by blanks).
std::vector<std::array<double, 6>> read_time_series(const std::string& text) {
    std::vector<std::array<double, 6>> rows;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Six fields of 11 columns make 66; lines of another length, such as headings, are passed
        // over.
        if (line.size() != 66) continue;
        std::array<double, 6> row{};
        bool ok = true;
        // Field k starts at column 11 * k, so k = 2 takes columns 22 to 32. One bad field drops
        // the whole row.
        for (int k = 0; k < 6 && ok; ++k) ok = parse_field(line.substr(11 * k, 11), row[k]);
        if (ok) rows.push_back(row);
    }
    return rows;
}

}  // namespace

double soil_E0() { return Soil::A1 * std::pow(Soil::Z1, Soil::B1); }

double soil_K0() { return Soil::C * std::pow(soil_E0(), Soil::D); }

nlohmann::json fresh_case(double H0) {
    return {{"A1", Soil::A1}, {"B1", Soil::B1},   {"C", Soil::C},       {"D", Soil::D},
            {"Z1", Soil::Z1}, {"GS", Soil::GS},   {"GW", Soil::GW},     {"KDES", 2},
            {"H0", H0},       {"KFILL", 2},       {"NS", 0},            {"KTOP", 2},
            {"LT", 0.0},      {"KBOT", 1},        {"ME", 1.5},          {"TSTART", 0.0},
            {"KINIT", 2},     {"ND", 0}};
}

std::vector<double> Run::array(const char* name) const {
    std::vector<double> out;
    // A failed run or an absent name gives an empty vector, so a test should check the size before
    // indexing.
    if (!args.is_object() || !args.contains(name) || !args[name].is_array()) return out;
    for (const auto& x : args[name]) out.push_back(x.get<double>());
    return out;
}

Run run(const std::string& name, const nlohmann::json& args) {
    Run r;
    const fs::path root = fs::temp_directory_path() /
                          ("slurrysim-physics-" + std::to_string(::getpid())) / name;
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) {
        r.error = "cannot create " + root.string() + ": " + ec.message();
        return r;
    }
    const fs::path case_path = root / "case.json";
    {
        // The inner block closes the file, and so flushes it, before the child reads it.
        std::ofstream f(case_path, std::ios::binary);
        f << nlohmann::json{{"name", name}, {"args", args}}.dump(1);
    }
    // A subfolder, because run_case empties its working directory and would otherwise delete the
    // case.json just written.
    const fs::path work = root / "run";
    const golden::RunOutcome o = golden::run_case(case_path.string(), work.string());
    if (!o.returned) {
        r.error = name + ": " + o.describe();
    } else {
        try {
            // This parser refuses NaN and Infinity, so a run that wrote them back ends up as an
            // error here.
            r.args = nlohmann::json::parse(read_file(work / "args.json"));
        } catch (const std::exception& e) {
            r.error = name + ": args.json: " + e.what();
        }
        r.console = read_file(work / "console.txt");
        r.ts = read_time_series(read_file(work / "ts.out"));
    }
    // The variable only has to exist; its value is not looked at.
    if (!std::getenv("SLURRYSIM_KEEP_RUNS")) {
        fs::remove_all(root, ec);
        fs::remove(root.parent_path(), ec);  // only once it is empty
    }
    return r;
}

// Reads the number behind the first occurrence of label, skipping blanks: "H = 2.5 m" with label
// "H =" gives 2.5. NaN means that the label or the number is absent.
double console_number(const std::string& console, const std::string& label) {
    const std::size_t at = console.find(label);
    if (at == std::string::npos) return std::numeric_limits<double>::quiet_NaN();
    const char* b = console.c_str() + at + label.size();
    char* e = nullptr;
    const double x = std::strtod(b, &e);
    return e == b ? std::numeric_limits<double>::quiet_NaN() : x;
}

double column_solids(const std::vector<double>& VOID, const std::vector<double>& ELEV, double E0) {
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < ELEV.size() && i + 1 < VOID.size(); ++i) {
        // VOID is relative to E0, so the mean of two neighbouring nodes is scaled back first. With
        // E0 = 2, VOID 1 and 0.5 and ELEV 0 and 1, e_mid is 1.5 and the slice adds 1 / 2.5 = 0.4.
        const double e_mid = E0 * (VOID[i] + VOID[i + 1]) * 0.5;
        sum += (ELEV[i + 1] - ELEV[i]) / (1.0 + e_mid);
    }
    return sum;
}

}  // namespace slurrysim::physics
