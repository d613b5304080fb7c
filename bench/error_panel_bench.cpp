// A script error every frame with the developer's error panel up: each
// frame runs the failing function (traceback, log, panel) and draws the
// panel over an empty scene, headless. Beside it, the same frames with
// the panel and no error.
#include <benchmark/benchmark.h>

#include <string>

#include "Classes/AppShell/app/ErrorPanel.h"
#include "bench_screen.h"
#include "engine/core/Loop.h"
#include "engine/render/Renderer.h"
#include "engine/script/Script.h"

namespace {

using benchutil::Screen;

void frames(benchmark::State& state, const char* script) {
    Screen screen;
    eng::Renderer& renderer = eng::Renderer::get();
    if (!renderer.ready()) {
        state.SkipWithError("no headless GL ES 2");
        return;
    }
    eng::ScriptEngine::setErrorListener(
        [](const std::string& message, int repeats) { ErrorPanel::show(message, repeats); });
    ErrorPanel::show("stack traceback:\n\t[C]: in function 'error'\n\tmain.lua:3: in function <main.lua:1>", 1);
    eng::ScriptEngine::mainEngine()->runString(script);
    eng::Loop& loop = eng::Loop::get();
    for (auto _ : state) {
        loop.runFrame();
        renderer.finish();
    }
    eng::ScriptEngine::setErrorListener(eng::ScriptEngine::ErrorListener());
}

void BM_ErrorPanelErrorEveryFrame(benchmark::State& state) {
    frames(state, "Engine.schedule(function() error('the hero has no name') end)");
}
BENCHMARK(BM_ErrorPanelErrorEveryFrame)->Unit(benchmark::kMillisecond);

void BM_ErrorPanelNoError(benchmark::State& state) { frames(state, ""); }
BENCHMARK(BM_ErrorPanelNoError)->Unit(benchmark::kMillisecond);

void BM_NoPanelNoError(benchmark::State& state) {
    Screen screen;
    eng::Renderer& renderer = eng::Renderer::get();
    if (!renderer.ready()) {
        state.SkipWithError("no headless GL ES 2");
        return;
    }
    eng::Loop& loop = eng::Loop::get();
    for (auto _ : state) {
        loop.runFrame();
        renderer.finish();
    }
}
BENCHMARK(BM_NoPanelNoError)->Unit(benchmark::kMillisecond);

}  // namespace
