// FatalStop, WriteFailure: a condition that ends the run: its message is
// already on the console when this is thrown. VELMOR turns it into the end of
// the process (status 1), velmor_run into its return code.
#pragma once

#include <stdexcept>
#include <string>

namespace slurrysim {

struct FatalStop : std::runtime_error {
    explicit FatalStop(const std::string& message) : std::runtime_error(message) {}
};

// A result file could not be written (disk full, size limit).
struct WriteFailure : std::runtime_error {
    explicit WriteFailure(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace slurrysim
