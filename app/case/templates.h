// Commented case files to start from: `slurrysim new TEMPLATE`.
#pragma once

#include <string>
#include <vector>

namespace slurrysim::app {

struct Template {
    const char* name;
    const char* summary;
    const char* text;
};

const std::vector<Template>& templates();
const Template* find_template(const std::string& name);

}  // namespace slurrysim::app
