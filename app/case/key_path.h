// Values set into a case by their dotted key ("soil.C",
// "filling.stage.2.rate"), as sweeps and calibrations vary them.
#pragma once

#include <string>
#include <toml++/toml.h>
#include <vector>

namespace slurrysim::app {

// Sets the value at a dotted path of a case; returns "" or why the path does
// not lead anywhere.
std::string set_path(toml::table& root, const std::string& key, const std::string& text);
// The parts of s between the separators ("soil.C" by '.': "soil", "C");
// empty parts are kept.
std::vector<std::string> split(const std::string& s, char sep);

}  // namespace slurrysim::app
