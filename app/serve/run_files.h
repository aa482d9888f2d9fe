// The files of a run folder as the server and the report read them: each
// at its own name in the folder (a link there is refused, never followed),
// a regular file (a FIFO or a device is refused without waiting), and no
// larger than a file of its kind can be.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace slurrysim::app {

inline constexpr std::size_t kMaxRunLogBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxPlotBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxRunResultsBytes = std::size_t{256} << 20;

// The text of `dir`/`name` into `text`; false with `why`, which names the
// file ("DIR/case.toml is a link, which is not followed").
bool read_run_file(const std::filesystem::path& dir, const std::string& name, std::size_t max_bytes,
                   std::string& text, std::string& why);

// The run's results.json, its values of the types a reader of it counts on
// (a text where a text is, a number, a table, a list of numbers); false
// with `why`, which names the file and the key ("DIR/results.json: summary.end
// is 5, where a text belongs"). `missing` tells a folder without one.
bool read_run_results(const std::filesystem::path& dir, nlohmann::json& results, std::string& why,
                      bool& missing);

// "" when `svg` is a drawing a page may show inline: an <svg> document
// without a script, an event attribute (onload=...), an element that loads
// or embeds something (foreignObject, image, use, a, iframe, ...) or a
// reference out of the drawing (an href or url() not to "#..."); else what
// it holds.
std::string svg_problem(const std::string& svg);

}  // namespace slurrysim::app
