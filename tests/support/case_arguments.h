// A case of the reference runs and the arguments of its call: the case read
// from its "case.json", the 55 arguments a host passes for it, and the
// "args.json" of what the call wrote back. Portable: the Windows test host,
// which calls the DLL, builds and writes them with the same code as the
// Linux runner.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "support/argument_storage.h"

namespace slurrysim::golden {

// The given values of a case, by argument position.
struct CaseData {
    std::string name;
    std::array<std::vector<double>, support::kArgumentCount> given;
};

// Reads a "case.json"; false with the problems in error (every unknown
// argument, wrong type or array longer than its room) when it cannot be
// passed on as a host would.
bool read_case(const std::string& path, CaseData& c, std::string& error);

// The 55 arguments of one call, as a host passes them: every scalar not
// given is 0, arrays are padded with 0.0 to their room, results start unset.
std::unique_ptr<support::ArgumentStorage> call_arguments(const CaseData& c);

// "args.json": stage and output arrays whole, the node arrays up to their
// last slot that is not zero, the results up to their last slot the run
// wrote; reals in the shortest form that reads back exactly.
std::string args_json(const CaseData& c, support::ArgumentStorage& a);
// Writes args_json into "args.json" in the working directory, whole or not
// at all.
bool write_args_json(const CaseData& c, support::ArgumentStorage& a);

}  // namespace slurrysim::golden
