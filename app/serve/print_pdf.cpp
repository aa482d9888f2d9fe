/*
 * Prints an HTML report to PDF through a Chromium child process and checks the result before it
 * replaces the target. The HTML goes into a new scratch folder, Chromium reads it by file URL and
 * writes its PDF beside it, and that PDF is read back for its signature and title. An error text
 * carries the state: once it is set, the later steps are skipped, down to the removal of the
 * scratch folder. The title helpers bring the HTML's and the PDF's titles to the same UTF-8 form
 * so that they can be compared.
 */
#include "print_pdf.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "base/text_file.h"
#include "call/child.h"

namespace slurrysim::app {
namespace fs = std::filesystem;

std::string find_chromium() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::vector<std::string> folders;
    // An empty entry in PATH means the current folder.
    for (std::string d; std::getline(dirs, d, ':');) folders.push_back(d.empty() ? "." : d);
    // The name counts before the folder: "chromium" in the last folder of PATH is taken before
    // "google-chrome" in the first.
    for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"})
        for (const std::string& d : folders) {
            const fs::path p = fs::path(d) / name;
            if (::access(p.c_str(), X_OK) == 0) return p.string();
        }
    return "";
}

std::string file_url(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char ch : path) {
        // Unsigned, because a negative char shifted right would index outside kHex. A space
        // becomes %20, and the two UTF-8 bytes of "é" become %C3%A9.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/')
            url += ch;
        else
            url += '%', url += kHex[c >> 4], url += kHex[c & 15];
    }
    return url;
}

namespace {

// The text of the HTML's <title>, as a browser takes it: entities read,
// blanks run together.
std::string html_title(const std::string& html) {
    const std::size_t a = html.find("<title>"), b = html.find("</title>");
    if (a == std::string::npos || b == std::string::npos || b < a) return "";
    std::string t = html.substr(a + 7, b - a - 7), out;
    static const std::pair<const char*, char> kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'},
                                                             {"&quot;", '"'}, {"&#39;", '\''}};
    // Text already written out is not read again, so "&amp;lt;" gives "&lt;" and not "<". Leading
    // blanks are dropped and inner runs become one space: " A  &amp; B" gives "A & B".
    for (std::size_t i = 0; i < t.size();) {
        bool entity = false;
        for (const auto& [name, c] : kEntities)
            if (t.compare(i, std::strlen(name), name) == 0) {
                out += c, i += std::strlen(name), entity = true;
                break;
            }
        if (entity) continue;
        const bool blank = t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r';
        if (!blank) out += t[i];
        else if (!out.empty() && out.back() != ' ') out += ' ';
        ++i;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Splits the code point into groups of six bits from the right, with the length marked in the
// first byte: U+2014, the dash in a report's title, becomes E2 80 94.
void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6)), out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12)), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18)), out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A text string of a PDF's bytes as UTF-8: UTF-16 after its mark, else
// one byte a character.
std::string pdf_text(const std::string& bytes) {
    std::string out;
    if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') {
        // Two bytes a unit, high byte first; an odd byte at the end is ignored.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            unsigned cp = (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
            if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
                const unsigned lo =
                    (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
                // A surrogate pair makes one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600. The extra step of i passes over the second half.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00), i += 2;
            }
            append_utf8(out, cp);
        }
    } else {
        for (const char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
    }
    return out;
}

// The /Title of a PDF's information, as UTF-8; "" when it has none.
std::string pdf_title(const std::string& pdf) {
    const std::size_t at = pdf.find("/Title");
    if (at == std::string::npos) return "";
    std::size_t k = at + 6;
    while (k < pdf.size() && pdf[k] == ' ') ++k;
    std::string bytes;
    if (k < pdf.size() && pdf[k] == '<') {
        // Hexadecimal form, two digits a byte: <FEFF0041> gives FE FF 00 41, which pdf_text reads
        // as "A".
        for (++k; k + 1 < pdf.size() && pdf[k] != '>'; k += 2)
            bytes += static_cast<char>(std::strtol(pdf.substr(k, 2).c_str(), nullptr, 16));
    } else if (k < pdf.size() && pdf[k] == '(') {
        for (++k; k < pdf.size() && pdf[k] != ')'; ++k) {
            // The character after a backslash is taken as it stands, so an escaped ")" does not
            // end the string.
            if (pdf[k] == '\\' && k + 1 < pdf.size()) ++k;
            bytes += pdf[k];
        }
    }
    return pdf_text(bytes);
}

// Runs Chromium in a process group of its own and waits up to `seconds`;
// then, or when it has ended, the whole group is ended. "" or why not.
std::string run_chromium(const std::vector<std::string>& args, int seconds) {
    ChildStdio io;  // /dev/null on all three
    io.own_group = true;
    const ChildEnd end = Child::exec(args, "", io, seconds);
    // Asked first, since a time-out or an exit status means something only for a child that
    // started.
    if (!end.started) return "Chromium could not be started: " + end.why;
    if (end.timed_out)
        return "Chromium did not finish printing within " + std::to_string(seconds) + " s, and was ended";
    // An end by a signal counts as failure as well, not only a status other than 0.
    if (!(end.exited && end.exit_status == 0)) return "Chromium did not print it";
    return "";
}

}  // namespace

std::string print_pdf(const std::string& chromium, const std::string& html, const fs::path& pdf, int seconds) {
    std::error_code ec;
    const char* tmp = std::getenv("TMPDIR");
    // A relative TMPDIR is passed over, because file_url needs a path that begins with "/".
    // mkdtemp then replaces the X's inside scratch itself, so the folder's name is read from it
    // only after the call.
    std::string scratch = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/slurrysim-pdf-XXXXXX";
    if (!::mkdtemp(scratch.data())) return std::string("no scratch folder for Chromium: ") + std::strerror(errno);
    const fs::path dir = scratch, page = dir / "report.html", printed = dir / "report.pdf";
    std::string why;
    if (!write_file(page.string(), html, why)) {
        // This return skips the cleanup at the end, so it removes the folder itself.
        fs::remove_all(dir, ec);
        return why;
    }
    // The profile lies in the scratch folder, so the user's own profile is not used and this one
    // goes with the folder.
    std::vector<std::string> args = {chromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + (dir / "profile").string(),
                                     "--no-pdf-header-footer",
                                     "--print-to-pdf=" + printed.string()};
    // Chromium's sandbox refuses to start as root.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back(file_url(page.string()));
    why = run_chromium(args, seconds);
    const std::string where = " (" + chromium + ")";
    std::string text, not_read;
    if (why.empty() && !read_text_file(printed.string(), std::size_t{1} << 30, FileKinds::regular_here, text, not_read))
        why = "Chromium wrote no PDF";
    if (why.empty() && text.compare(0, 5, "%PDF-") != 0) why = "Chromium wrote no PDF";
    // A page other than the report, such as Chromium's own error page, also prints to a valid PDF;
    // its title gives it away.
    if (why.empty() && pdf_title(text) != html_title(html))
        why = "the PDF Chromium wrote is not of this report (its title is \"" + pdf_title(text) + "\")";
    if (why.empty()) {
        // A failed removal is not reported: rename sets ec anew, and only its result decides
        // whether text, which still holds the whole PDF, is written out as a copy.
        fs::remove(pdf, ec);
        fs::rename(printed, pdf, ec);
        // Across file systems, a copy.
        if (ec && !write_file(pdf.string(), text, why)) why += " from " + printed.string();
    }
    // Only now, because the rename and the copy's error text still refer to the printed file in
    // this folder.
    fs::remove_all(dir, ec);
    return why.empty() ? why : why + where;
}

}  // namespace slurrysim::app
