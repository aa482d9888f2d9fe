#include "run/run_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/messages.h"
#include "base/text_file.h"
#include "call/folder_lock.h"
#include "output/plots.h"
#include "output/results_output.h"
#include "run/run_case.h"

namespace slurrysim::app {
namespace {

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

}  // namespace

std::vector<std::string> case_folder_files() {
    std::vector<std::string> names = {"run.log", kLockFileName, results_temp_name()};
    for (const char* const* f = run_file_names(); *f; ++f) names.emplace_back(*f);
    for (const char* const* f = plot_file_names(); *f; ++f) names.emplace_back(*f);
    return names;
}

bool write_folder_record(const std::string& dir, const FolderRecord& kind, const std::vector<std::string>& files,
                         const std::vector<std::string>& folders, std::string& why) {
    std::string text = std::string(kind.first_line) + "\n";
    for (const std::string& f : files) text += f + "\n";
    for (const std::string& f : folders) text += f + "/\n";
    return write_result_files(dir, {{kind.file, text}}, why);
}

std::vector<std::string> remove_recorded(const std::string& dir, const FolderRecord& kind,
                                         const std::vector<std::string>& own_files, std::vector<std::string>& kept,
                                         std::string* busy) {
    std::vector<std::string> ours;
    const std::string record = dir + "/" + kind.file;
    std::string text, why;
    if (!read_text_file(record, kMaxRecordBytes, FileKinds::regular, text, why)) return ours;
    if (text.rfind(std::string(kind.first_line) + "\n", 0) != 0) return ours;
    std::vector<std::pair<std::string, bool>> names;  // a name, and whether it is a folder
    std::size_t at = text.find('\n') + 1;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string name = text.substr(at, end - at);
        at = end + 1;
        const bool folder = !name.empty() && name.back() == '/';
        if (folder) name.pop_back();
        if (!single_name(name)) continue;
        // Only the study's own files, and only as files.
        if (!folder && std::find(own_files.begin(), own_files.end(), name) == own_files.end()) continue;
        // A folder a run holds now is running: nothing is removed.
        std::string holder;
        if (busy && folder && is_folder(dir + "/" + name) && folder_is_held(dir + "/" + name, &holder)) {
            *busy = dir + "/" + name + " is in use by a run" + (holder.empty() ? "" : " (process " + holder + ")") +
                    ": wait until it has ended";
            return {};
        }
        names.emplace_back(name, folder);
    }
    const std::vector<std::string> inner = case_folder_files();
    for (const auto& [name, folder] : names) {
        const std::string path = dir + "/" + name;
        ours.push_back(name);
        if (!folder) {
            if (is_regular(path)) std::remove(path.c_str());
            continue;
        }
        if (!is_folder(path)) continue;
        for (const std::string& f : inner)
            if (is_regular(path + "/" + f)) std::remove((path + "/" + f).c_str());
        if (::rmdir(path.c_str()) != 0 && errno != ENOENT) kept.push_back(name);
    }
    std::remove(record.c_str());
    return ours;
}

namespace {

// A file an earlier run left goes; a folder of that name is no file of a
// run and stays.
void remove_run_file(const std::filesystem::path& p) {
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(p, ec))) std::filesystem::remove(p, ec);
}

}  // namespace

bool clear_run_folder(const std::filesystem::path& dir, std::string& busy, bool keeps_case_text) {
    std::vector<std::string> kept;
    busy.clear();
    // The phase folders first: none is touched while a run holds one.
    remove_recorded(dir.string(), kPlanRecord, {}, kept, &busy);
    if (!busy.empty()) return false;
    remove_run_file(dir / "results.json");
    remove_run_file(dir / results_temp_name());
    // The case's text is written over, never removed: it may be the very
    // file the case was read from. A run without one leaves none.
    for (const char* const* f = run_file_names(); *f; ++f)
        if (!keeps_case_text || std::strcmp(*f, kCaseText) != 0) remove_run_file(dir / *f);
    for (const char* const* f = plot_file_names(); *f; ++f) remove_run_file(dir / *f);
    for (const std::string& k : kept)
        warning((dir / k).string() + " holds files no plan wrote: it is left in place");
    return true;
}

}  // namespace slurrysim::app
