// Comma-separated values as RFC 4180 has them: quoted cells keep their
// commas, line breaks and doubled quotes; records end at CRLF or LF; a
// byte-order mark is not part of the first cell; a record that breaks the
// rules is told with its line and reading stops there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/csv.h"

namespace {

using slurrysim::app::CsvReader;
using slurrysim::app::CsvRecord;

// Every record as "line:cell|cell|..." with quoted cells in [brackets],
// then "!line: why" when reading stopped at a fault.
std::string records(const std::string& text) {
    CsvReader reader(text);
    CsvRecord r;
    std::string out;
    while (reader.next(r)) {
        out += std::to_string(r.line) + ":";
        for (std::size_t k = 0; k < r.cells.size(); ++k)
            out += (k ? "|" : "") + (r.quoted[k] ? "[" + r.cells[k] + "]" : r.cells[k]);
        out += "\n";
    }
    if (!reader.error().empty()) out += "!" + std::to_string(reader.error_line()) + ": " + reader.error();
    return out;
}

TEST(Csv, RecordsAreReadAsTheRulesHaveThem) {
    struct Row {
        const char* text;
        const char* records;
    };
    const Row table[] = {
        {"a,b\n1,2\n", "1:a|b\n2:1|2\n"},
        {"a,b\r\n1,2\r\n", "1:a|b\n2:1|2\n"},
        {"1,2", "1:1|2\n"},
        {"\"12,3\",\"1,2e-3\"\n", "1:[12,3]|[1,2e-3]\n"},
        {"\"say \"\"hi\"\"\",x\n", "1:[say \"hi\"]|x\n"},
        {"\"two\nlines\",x\n3,4\n", "1:[two\nlines]|x\n3:3|4\n"},
        {"1,,3\n", "1:1||3\n"},
        {"1,\"\"\n", "1:1|[]\n"},
        {"1, \"2\" \n", "1:1|[2]\n"},
        {"\n1,2\n", "1:\n2:1|2\n"},
        {"\xEF\xBB\xBF" "1,2\n", "1:1|2\n"},
        {"\xEF\xBB\xBF\"time\",height\n", "1:[time]|height\n"},
        {"1,\"open\n2,3\n", "!1: a quoted cell is not closed"},
        {"1,2\n3,4\"5\n", "1:1|2\n!2: a quote inside a cell that does not begin with one"},
        {"\"a\"b,1\n", "!1: \"a\" is followed by more than a comma: a quote inside a cell is written twice"},
    };
    for (const Row& row : table) EXPECT_EQ(records(row.text), row.records) << row.text;
}

TEST(Csv, ADecimalCommaIsToldFromTwoCells) {
    struct Row {
        const char* cell;
        const char* with_point;  // "" when it is no number with a decimal comma
    };
    const Row table[] = {
        {"12,3", "12.3"}, {"-1,2e-3", "-1.2e-3"}, {" 0,5 ", "0.5"}, {"+3,25E+2", "+3.25E+2"},
        {"12", ""},       {"12.3", ""},           {"1,2,3", ""},    {",5", ""},
        {"5,", ""},       {"a,b", ""},            {"1,2e", ""},     {"", ""},
    };
    for (const Row& row : table) {
        std::string with_point;
        const bool comma = slurrysim::app::is_decimal_comma_number(row.cell, with_point);
        EXPECT_EQ(comma, *row.with_point != '\0') << row.cell;
        if (comma) {
            EXPECT_EQ(with_point, row.with_point);
        }
    }
}

}  // namespace
