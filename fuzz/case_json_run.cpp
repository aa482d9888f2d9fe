// Runs one case.json of the reference runs through velmor_run in the working
// directory, as a host would: a scalar not given is 0, an array given
// shorter is padded with 0.0 to its room, result arrays start at -7777.0.
// Exits with velmor_run's return code. With OUT, every argument as the call
// left it is written there too, element by element in the order of the
// call, so that a value the library hands back without having set it meets
// valgrind's check of what is written. Used to run the library under
// valgrind, which needs a plain (unsanitized) build.
//   case_json_run CASE.json [OUT]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "slurrysim/velmor.h"
#include "support/case_json_arguments.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s CASE.json [OUT]\n", argv[0]);
        return 64;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return 66;
    }
    const nlohmann::json args = nlohmann::json::parse(in).at("args");

    auto storage = std::make_unique<velmor_arguments>();
    velmor_arguments& x = *storage;
    slurrysim::support::fill_arguments(args, x);
    const int rc = velmor_run(VELMOR_ARGUMENTS_OF(&x));
    if (argc == 3) {
        std::FILE* out = std::fopen(argv[2], "wb");
        if (!out) {
            std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
            return 73;
        }
#define WRITE_SCALAR_(name, room) std::fwrite(&x.name, sizeof x.name, 1, out);
#define WRITE_ARRAY_(name, room) std::fwrite(x.name, sizeof x.name[0], room, out);
#define WRITE_(shape, type, name, room, use, context) WRITE_##shape##_(name, room)
        VELMOR_ARGUMENT_TABLE(WRITE_, VELMOR_NO_SEPARATOR, ~)
#undef WRITE_
#undef WRITE_ARRAY_
#undef WRITE_SCALAR_
        if (std::fclose(out) != 0) {
            std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
            return 73;
        }
    }
    return rc;
}
