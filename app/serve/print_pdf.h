// A report printed to PDF by headless Chromium.
#pragma once

#include <filesystem>
#include <string>

namespace slurrysim::app {

// Chromium on PATH, "" when there is none.
std::string find_chromium();

// Prints the report `html` to `pdf`; "" or why not. Chromium is given a
// copy of the HTML in a folder of its own with a plain name, by a file://
// address with every other byte percent-encoded, and writes the PDF there;
// the PDF takes the place of `pdf` only when it is one, with the report's
// title. A Chromium that does not end within `seconds` is ended, with every
// process it started.
std::string print_pdf(const std::string& chromium, const std::string& html, const std::filesystem::path& pdf,
                      int seconds);

// `path` as the path of a file:// address: each byte but a letter, a digit,
// "-", ".", "_", "~" and "/" as %XX.
std::string file_url(const std::string& path);

}  // namespace slurrysim::app
