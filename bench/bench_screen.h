// What the drawing benchmarks share: a patterned picture and a 720 x 1280
// screen with a running scene, the log off while it lives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/Context.h"
#include "engine/core/Log.h"
#include "engine/render/Image.h"
#include "engine/render/View.h"
#include "engine/scene/Layer.h"
#include "engine/scene/Stage.h"

namespace benchutil {

constexpr int kScreenWidth = 720, kScreenHeight = 1280;

// Colours vary by pixel and alpha alternates, so no draw can be skipped or
// blended as opaque.
inline eng::Image picture(int w, int h) {
    eng::Image img;
    img.width = w;
    img.height = h;
    img.rgba.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img.rgba[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 4);
            p[2] = 160;
            p[3] = static_cast<uint8_t>((x + y) % 2 ? 255 : 200);
        }
    return img;
}

struct Screen {
    eng::Context context;
    eng::Scene* scene = nullptr;
    Screen() {
        eng::setLogEnabled(false);
        eng::View::create(kScreenWidth, kScreenHeight)
            ->setDesignSize(kScreenWidth, kScreenHeight, eng::FitPolicy::ShowAll);
        scene = eng::Scene::create();
        eng::Stage::get().runScene(scene);
    }
    ~Screen() { eng::setLogEnabled(true); }
};

}  // namespace benchutil
