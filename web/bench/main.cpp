// The reply-path benchmarks of the native suite (bench/table_path_bench.cpp)
// in WebAssembly, for headless Chromium (web/test/measure.mjs): the same
// replies decoded by NetTable.decode and by the JSON path. lua-cjson is
// linked in here, so the engine's extensions are opened first.
#include <benchmark/benchmark.h>

#include "engine/core/Context.h"
#include "engine/script/Script.h"

int main(int argc, char** argv) {
    eng::Context context;
    eng::openLuaExtensions(eng::ScriptEngine::mainEngine()->state());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
