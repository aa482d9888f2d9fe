// The runs of the server: one folder each under the root, made by the
// program's own `run` in a child, so each is an ordinary run folder with
// the case it ran as case.toml and what the run printed as run.log.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_pool.h"

namespace slurrysim::app {

// A failed request: its HTTP status and the message for the user.
struct ApiError {
    int status = 0;
    std::string message;
    nlohmann::json extra = nlohmann::json::object();
};

class RunStore {
public:
    // `program`: this program's own path, run as `PROGRAM run case.toml`.
    RunStore(std::filesystem::path root, std::string program, int jobs);
    ~RunStore();

    // What `check --json` answers for the TOML text.
    nlohmann::json check(const std::string& toml) const;
    // A new run of the case, queued; its id, or the error (400 with the
    // problems of an invalid case).
    std::string create(const std::string& toml, ApiError& error);

    // Both look first at the runs another process may hold (see held_elsewhere).
    nlohmann::json list();
    std::optional<nlohmann::json> describe(const std::string& id);
    bool stop(const std::string& id, ApiError& error);
    bool remove(const std::string& id, ApiError& error);

    // The folder of a run; empty when there is no such run.
    std::filesystem::path folder(const std::string& id) const;
    // A file of a run's folder by its plain name; empty when the run has no
    // such file (or the name would leave the folder).
    std::filesystem::path file(const std::string& id, const std::string& name) const;

    // The phase folders of a plan's run, each with its files.
    nlohmann::json phases(const std::string& id) const;
    // A file of a phase folder of a plan's run, as file() of the run's own.
    std::filesystem::path phase_file(const std::string& id, const std::string& phase, const std::string& name) const;
    // The steps the run has written so far from `cursor` on (a plan's in
    // the folder of each phase in turn), at most about `most` rows of them
    // taken evenly; the cursor to ask from next.
    nlohmann::json live_steps(const std::string& id, const std::string& cursor, std::size_t most) const;

    // The sweeps made into the root (`slurrysim sweep -o ROOT/NAME`): each
    // with the files of its own folder.
    nlohmann::json sweeps() const;
    // Of a sweep of a plan, each consolidation phase's t90 in every sample
    // (from the samples' results.json): {"phases": [{"phase", "of", "start",
    // "until", "samples", "t90", "t90_after_start"}]}; none for a sweep of
    // single runs.
    nlohmann::json sweep_phase_t90(const std::string& sweep) const;
    // A file of a sweep's folder, as file() of a run's.
    std::filesystem::path sweep_file(const std::string& sweep, const std::string& name) const;

    // Server-sent events of a run from number `next` on, waiting up to
    // `wait_ms` for one; `ended` when the run has ended and all were given.
    std::string events(const std::string& id, std::size_t& next, int wait_ms, bool& ended) const;

    // Stops the running cases with `signal` and waits for them; the waiting
    // ones are marked stopped, never run.
    void shutdown(int signal);
    bool closing() const;

private:
    struct Run {
        std::string id, name, state = "queued";
        std::optional<int> exit_status;
        std::string end, message;
        std::vector<std::string> warnings;  // what the run warned of, without the prefix
        nlohmann::json progress, summary, case_form;
        nlohmann::json phase;                   // the phase of a plan running now (its event), else null
        std::string time_unit, length_unit;     // " day", " m": after a number, from the run's start
        std::string output_line;                // the last output time reached, in words
        std::vector<std::string> events;
        bool started = false;
        // Held by another process (a second server on the root, a command-line
        // run into the folder): listed as running, never stopped or removed here.
        bool elsewhere = false;
        // What the child printed, kept here as it came: the message of a
        // run whose run.log could not be written (a full disk) is not lost.
        std::string printed_error, printed_last;
        std::vector<std::string> printed_warnings;
    };
    void load_existing();
    void held_elsewhere();
    static void mark_elsewhere(Run& r, const std::string& holder);
    Run read_ended(const std::string& id) const;
    void submit(const std::string& id);
    void on_line(const std::string& id, const std::string& line);
    void on_event(const std::string& id, const std::string& line);
    void on_end(const std::string& id, int status, const std::string& why);
    void add_event(Run& r, const std::string& type, const nlohmann::json& data);
    void end_event(Run& r);
    static nlohmann::json brief(const Run& r);

    std::filesystem::path root_;
    std::string program_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, Run> runs_;
    int next_number_ = 1;
    bool closing_ = false;
    std::unique_ptr<ChildPool> pool_;
};

// A file name that stays in its folder: no separator, not "." or "..".
bool plain_file_name(const std::string& name);

}  // namespace slurrysim::app
