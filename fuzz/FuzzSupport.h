// Shared by the fuzz targets: a silent log (the lines are still formatted,
// so their arguments are exercised) and a check that stops the run with a
// message when a property of the codec does not hold.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/core/Log.h"

namespace fuzzsupport {

inline void quietLog() {
    static const bool done = [] {
        eng::setLogEnabled(false);
        return true;
    }();
    (void)done;
}

[[noreturn]] inline void fail(const char* what, const std::string& detail = std::string()) {
    std::fprintf(stderr, "fuzz property failed: %s %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace fuzzsupport

#define FUZZ_CHECK(cond, detail)                              \
    do {                                                      \
        if (!(cond)) ::fuzzsupport::fail(#cond, (detail));    \
    } while (0)
