// Frame cost of a busy screen, headless (EGL on Mesa's software
// rasteriser): 200 sprites and 20 labels at the 720 x 1280 design size,
// each frame visited, drawn and finished; the "fps" counter is frames per
// second of real time. And the cost of changing a label's text, which
// renders the text again and uploads a new texture. And the bounded work of
// touches that never end and of many scheduled functions, and the memory
// of a long session that shows many distinct pictures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_screen.h"
#include "engine/core/Context.h"
#include "engine/render/Image.h"
#include "engine/text/Label.h"
#include "engine/scene/Layer.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/core/Settings.h"
#include "engine/render/Renderer.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Stage.h"
#include "engine/render/Texture.h"
#include "engine/scene/Touch.h"
#include "engine/render/View.h"

namespace {

using benchutil::picture;
using benchutil::Screen;

void BM_FrameSpritesAndLabels(benchmark::State& state) {
    Screen screen;
    eng::Renderer& renderer = eng::Renderer::get();
    if (!renderer.ready()) {
        state.SkipWithError("no headless GL ES 2");
        return;
    }
    eng::Texture* texture = eng::Texture::create(picture(64, 64));
    for (int i = 0; i < 200; ++i) {
        eng::Sprite* s = eng::Sprite::createWithTexture(texture);
        s->setPosition(static_cast<float>(20 + (i * 37) % 680), static_cast<float>(20 + (i * 53) % 1240));
        s->setRotation(static_cast<float>(i % 90));
        s->setOpacity(128 + i % 128);
        screen.scene->addChild(s, i % 5);
    }
    for (int i = 0; i < 20; ++i) {
        eng::TtfLabel* l = eng::TtfLabel::create("战斗力 " + std::to_string(1000 * i), "", 28);
        l->enableStroke(eng::RgbColor(0, 0, 0), 2);
        l->setPosition(360, static_cast<float>(60 + i * 60));
        screen.scene->addChild(l, 10);
    }
    eng::Object::drainPool();
    for (auto _ : state) {
        eng::Stage::get().drawFrame();
        renderer.present();
        renderer.finish();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameSpritesAndLabels)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LabelTextChange(benchmark::State& state) {
    Screen screen;
    if (!eng::Renderer::get().ready()) {
        state.SkipWithError("no headless GL ES 2");
        return;
    }
    eng::TtfLabel* label = eng::TtfLabel::create("战斗力 0", "", 28);
    label->enableStroke(eng::RgbColor(0, 0, 0), 2);
    screen.scene->addChild(label);
    eng::Object::drainPool();
    int n = 0;
    for (auto _ : state) {
        label->setString("战斗力 " + std::to_string(++n));
        // Textures of the old texts wait in the pool, as in a frame.
        if (n % 64 == 0) eng::Object::drainPool();
    }
    eng::Object::drainPool();
}
BENCHMARK(BM_LabelTextChange)->Unit(benchmark::kMicrosecond)->UseRealTime();

long long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atoll(line.c_str() + 6);
    return -1;
}

// 2,000 distinct 256 x 256 pictures (downloaded avatars, item icons), 50
// shown a frame and then dropped: the cache keeps at most its budget of
// pictures no sprite uses, and no CPU copies, so resident memory grows by
// far less than the 500 MB the pictures decode to (budget: 192 MiB).
void BM_TextureChurn(benchmark::State& state) {
    Screen screen;
    if (!eng::Renderer::get().ready()) {
        state.SkipWithError("no headless GL ES 2");
        return;
    }
    const std::string folder = (std::filesystem::temp_directory_path() / "idle-bench-churn").string();
    std::filesystem::create_directories(folder);
    std::string png;
    eng::encodePng(picture(256, 256), png);
    const int pictures = 2000, perFrame = 50;
    for (int i = 0; i < pictures; ++i) std::ofstream(folder + "/" + std::to_string(i) + ".png", std::ios::binary) << png;
    eng::Settings::get().setInt(eng::TextureCache::kUnusedBudgetKey, static_cast<int>(eng::TextureCache::kDefaultUnusedBudget));
    eng::Loop& loop = eng::Loop::get();
    loop.runFrame();
    const long long before = residentKiB();
    long long grown = 0;
    for (auto _ : state) {
        for (int first = 0; first < pictures; first += perFrame) {
            for (int i = first; i < first + perFrame; ++i) {
                eng::Sprite* s = eng::Sprite::create(folder + "/" + std::to_string(i) + ".png");
                if (s) screen.scene->addChild(s);
            }
            loop.runFrame();
            screen.scene->removeAllChildren();
        }
        loop.runFrame();
        loop.runFrame();
        grown = residentKiB() - before;
    }
    std::filesystem::remove_all(folder);
    state.counters["rss_growth_mib"] = static_cast<double>(grown) / 1024;
    if (grown > 192 * 1024) state.SkipWithError("2,000 pictures shown and dropped grew resident memory by more than 192 MiB");
}
BENCHMARK(BM_TextureChurn)->Iterations(1)->Unit(benchmark::kMillisecond);

// 100,000 distinct touch ids that begin and never end, in one frame, with a
// delegate that claims each: the live touches stay bounded, so the cost
// grows with the count, not its square (budget: 1 s).
void BM_UnendedTouches(benchmark::State& state) {
    Screen screen;
    struct Claimer : eng::TouchDelegate {
        bool touchBegan(eng::Touch*) override { return true; }
    } claimer;
    eng::TouchDispatcher& d = eng::TouchDispatcher::get();
    d.addDelegate(&claimer, 0, true);
    double seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int id = 1; id <= 100000; ++id) d.dispatch(eng::TouchDispatcher::Began, eng::Point{10, 10}, id);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    d.removeDelegate(&claimer);
    state.counters["seconds"] = seconds;
    if (seconds > 1) state.SkipWithError("100,000 unended touches took more than 1 s");
}
BENCHMARK(BM_UnendedTouches)->Iterations(1)->Unit(benchmark::kMillisecond);

// A frame with 30,000 scheduled functions (budget: 20 ms a frame on
// average).
void BM_ScheduledFunctionsFrame(benchmark::State& state) {
    Screen screen;
    eng::Loop& loop = eng::Loop::get();
    long calls = 0;
    for (int i = 0; i < 30000; ++i) loop.schedule([&calls](double) { ++calls; });
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) loop.runFrame();
    double perFrame = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                      static_cast<double>(state.iterations());
    state.counters["calls"] = static_cast<double>(calls);
    if (perFrame > 0.02) state.SkipWithError("a frame of 30,000 scheduled functions took more than 20 ms");
}
BENCHMARK(BM_ScheduledFunctionsFrame)->Unit(benchmark::kMillisecond);

}  // namespace
