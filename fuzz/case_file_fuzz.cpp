// Fuzz target: the case-file reader of the command-line host. Any text must
// give either a checked case or a list of problems; a case that passes is
// also turned into the library's arguments.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "call/arguments.h"
#include "case/case_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const slurrysim::app::CaseRead read = slurrysim::app::read_case_text(text, "fuzz/case.toml");
    if (read.ok()) {
        static auto args = std::make_unique<slurrysim::app::Arguments>();
        slurrysim::app::to_arguments(read.value, *args);
    }
    return 0;
}
