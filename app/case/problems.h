// The problems found in a case file, each tied to a line and to the key it
// concerns, reported all at once so the user can mend the whole file in one
// go.
#pragma once

#include <string>
#include <vector>

namespace slurrysim::app {

// Where a problem stands among the case's keys: its table ("soil",
// "filling.stage", "phase"; "" for the top level), its key ("" for the table
// or item as a whole) and, for an item of a list of tables, its number from
// 1 (0 otherwise).
struct ProblemPlace {
    std::string table, key;
    int index = 0;
};

// The place of a key by its dotted id: "soil.C", "units", "filling.stage.2.rate",
// "phase.3", "soil" (a table as a whole).
ProblemPlace place_of(const std::string& id);

struct Problem {
    int line = 0;      // 0 when no line can be named (a missing table)
    std::string text;  // "[soil] C = -1: must be greater than 0"
    ProblemPlace place;
};

class Problems {
public:
    explicit Problems(std::string file) : file_(std::move(file)) {}

    // A problem at the key `id` (as place_of reads it), or at the key the
    // reader is at (see At) when `id` is empty.
    void add(int line, std::string text, const std::string& id = "") {
        list_.push_back({line, std::move(text), place_of(id.empty() ? at_ : id)});
    }
    bool empty() const { return list_.empty(); }
    const std::string& file() const { return file_; }

    // The key the reader is at while it lives: problems added without an id
    // are placed there.
    class At {
    public:
        At(Problems& p, std::string id) : p_(p), before_(std::move(p.at_)) { p_.at_ = std::move(id); }
        ~At() { p_.at_ = std::move(before_); }
        At(const At&) = delete;
        At& operator=(const At&) = delete;

    private:
        Problems& p_;
        std::string before_;
    };

    // The problems in line order: those without a line last.
    std::vector<Problem> sorted() const;
    // "case.toml:12: [soil] C = -1: must be greater than 0", in line order.
    std::vector<std::string> messages() const;

private:
    std::string file_;
    std::string at_;
    std::vector<Problem> list_;
};

}  // namespace slurrysim::app
