// The log as the benchmarks switch it: on at a level into a sink that keeps
// nothing (a line's whole cost but its writing), off again afterwards.
#pragma once

#include <string_view>

#include "engine/core/Log.h"

namespace benchlog {

struct LogOnAt {
    explicit LogOnAt(eng::LogLevel level) {
        eng::setLogSink([](std::string_view) {});
        eng::setLogLevel(level);
        eng::setLogEnabled(true);
    }
    ~LogOnAt() {
        eng::setLogEnabled(false);
        eng::setLogLevel(eng::LogLevel::Debug);
        eng::setLogSink(eng::LogSink());
    }
    LogOnAt(const LogOnAt&) = delete;
    LogOnAt& operator=(const LogOnAt&) = delete;
};

}  // namespace benchlog
