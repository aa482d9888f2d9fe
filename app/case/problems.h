// The problems found in a case file, each tied to a line, reported all at
// once so the user can mend the whole file in one go.
#pragma once

#include <string>
#include <vector>

namespace slurrysim::app {

struct Problem {
    int line = 0;      // 0 when no line can be named (a missing table)
    std::string text;  // "[soil] C = -1: must be greater than 0"
};

class Problems {
public:
    explicit Problems(std::string file) : file_(std::move(file)) {}

    void add(int line, std::string text) { list_.push_back({line, std::move(text)}); }
    bool empty() const { return list_.empty(); }
    const std::string& file() const { return file_; }

    // "case.toml:12: [soil] C = -1: must be greater than 0", in line order.
    std::vector<std::string> messages() const;

private:
    std::string file_;
    std::vector<Problem> list_;
};

}  // namespace slurrysim::app
