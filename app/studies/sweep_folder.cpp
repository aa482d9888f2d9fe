#include "studies/sweep_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/text_file.h"
#include "call/folder_lock.h"
#include "output/plots.h"
#include "output/results_output.h"
#include "run/run_case.h"

namespace slurrysim::app {
namespace {

// The first line says what the file is; a file without it is no record.
constexpr const char* kFirstLine = "slurrysim sweep: the files and folders it wrote";
constexpr std::size_t kMaxRecordBytes = std::size_t{64} << 20;

// A name of the folder itself: no way up, across or out of it.
bool single_name(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
           n.find('\0') == std::string::npos;
}

bool is_regular(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What a run or a sweep writes in a case folder.
std::vector<std::string> case_folder_files() {
    std::vector<std::string> names = {"run.log", kLockFileName, results_temp_name()};
    for (const char* const* f = run_file_names(); *f; ++f) names.emplace_back(*f);
    for (const char* const* f = plot_file_names(); *f; ++f) names.emplace_back(*f);
    return names;
}

}  // namespace

const std::vector<std::string>& sweep_file_names() {
    static const std::vector<std::string> names = {"summary.csv",          "bands.csv",
                                                   "quantiles.csv",        "bands.svg",
                                                   "bands_logtime.svg",    "bands_settlement.svg",
                                                   "bands_consolidation.svg", "histogram_height.svg",
                                                   "histogram_t90.svg"};
    return names;
}

bool write_sweep_record(const std::string& dir, const std::vector<std::string>& folders, std::string& why) {
    std::string text = std::string(kFirstLine) + "\n";
    for (const std::string& f : sweep_file_names()) text += f + "\n";
    for (const std::string& f : folders) text += f + "/\n";
    return write_result_files(dir, {{kSweepRecordName, text}}, why);
}

std::vector<std::string> remove_earlier_sweep(const std::string& dir, std::vector<std::string>& kept) {
    std::vector<std::string> ours;
    const std::string record = dir + "/" + kSweepRecordName;
    std::string text, why;
    if (!read_text_file(record, kMaxRecordBytes, FileKinds::regular, text, why)) return ours;
    if (text.rfind(std::string(kFirstLine) + "\n", 0) != 0) return ours;
    const std::vector<std::string>& top = sweep_file_names();
    const std::vector<std::string> inner = case_folder_files();
    std::size_t at = text.find('\n') + 1;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string name = text.substr(at, end - at);
        at = end + 1;
        const bool folder = !name.empty() && name.back() == '/';
        if (folder) name.pop_back();
        if (!single_name(name)) continue;
        const std::string path = dir + "/" + name;
        if (!folder) {
            // Only the sweep's own files, and only as files.
            if (std::find(top.begin(), top.end(), name) == top.end()) continue;
            ours.push_back(name);
            if (is_regular(path)) std::remove(path.c_str());
            continue;
        }
        ours.push_back(name);
        if (!is_folder(path)) continue;
        for (const std::string& f : inner)
            if (is_regular(path + "/" + f)) std::remove((path + "/" + f).c_str());
        if (::rmdir(path.c_str()) != 0 && errno != ENOENT) kept.push_back(name);
    }
    std::remove(record.c_str());
    return ours;
}

}  // namespace slurrysim::app
