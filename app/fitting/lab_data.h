// Laboratory and monitoring data in CSV: one header row, then numbers in
// the first two columns (stress and void ratio, void ratio and
// conductivity, time and height); further columns are ignored.
#pragma once

#include <string>
#include <vector>

namespace slurrysim::app {

struct DataPoint {
    double x = 0.0, y = 0.0;
    int line = 0;  // the line of the file, from 1
};

struct DataRead {
    std::vector<DataPoint> points;
    std::vector<std::string> errors;  // "lab.csv:7: stress -2: must be greater than 0"
    bool ok() const { return errors.empty(); }
};

// Reads the two columns. `x_name` and `y_name` name them in messages
// ("stress", "void ratio"). A first row of numbers is data, not a header;
// blank lines and lines starting with '#' are skipped.
DataRead read_two_columns(const std::string& path, const std::string& x_name, const std::string& y_name);
DataRead read_two_columns_text(const std::string& text, const std::string& path, const std::string& x_name,
                               const std::string& y_name);

}  // namespace slurrysim::app
