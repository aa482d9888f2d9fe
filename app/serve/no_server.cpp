// A build without cpp-httplib: serve says what it needs.
#include "base/messages.h"
#include "serve.h"

namespace slurrysim::app {

int run_serve(const ServeOptions&) {
    return error(kExitBadInput,
                 "serve needs cpp-httplib, which this build did not find: install libcpp-httplib-dev and build again");
}

}  // namespace slurrysim::app
