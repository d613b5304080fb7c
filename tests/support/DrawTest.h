// The base of tests that draw: a headless view of some pixels showing a
// design size, its GL ES 2 renderer ready, a temporary folder for the
// test's pictures (a search folder if the test asks), and short ways to
// write a picture, run a scene and read the frame back. Base is ::testing::Test
// or ScriptTest (for tests that drive the scene from Lua).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/core/Files.h"
#include "engine/render/Image.h"
#include "engine/render/Renderer.h"
#include "engine/render/View.h"
#include "engine/scene/Layer.h"
#include "engine/scene/Stage.h"
#include "engine_test_util.h"

namespace testutil {

template <class Base = ::testing::Test>
class DrawTest : public Base {
protected:
    // A `width` x `height` pixel view showing the design (the same size by
    // default), fitted whole. Call from SetUp through ASSERT_NO_FATAL_FAILURE.
    void openView(int width, int height, int designWidth = 0, int designHeight = 0) {
        eng::View* view = eng::View::create(static_cast<float>(width), static_cast<float>(height));
        view->setDesignSize(static_cast<float>(designWidth ? designWidth : width),
                            static_cast<float>(designHeight ? designHeight : height), eng::FitPolicy::ShowAll);
        ASSERT_TRUE(eng::Renderer::get().ready()) << "no headless GL ES 2 (EGL on Mesa)";
        ASSERT_FALSE(dir.path().empty());
    }
    // The test's folder first among the search folders (pictures by name).
    void searchTestFolder() { eng::Files::get().prependSearchFolder(dir.path()); }
    // `image` as the PNG file `name` of the test's folder.
    void writePicture(const std::string& name, const eng::Image& image) {
        std::string png;
        ASSERT_TRUE(eng::encodePng(image, png)) << name;
        writeFile(dir.file(name), png);
    }
    // A new scene, running.
    eng::Scene* runScene() {
        scene = eng::Scene::create();
        eng::Stage::get().runScene(scene);
        return scene;
    }
    // The stage's next frame, drawn and read back (image rows from the top).
    eng::Image frame() {
        eng::Image img;
        EXPECT_TRUE(eng::Stage::get().captureFrame(img));
        return img;
    }

    TempDir dir;
    eng::Scene* scene = nullptr;
};

}  // namespace testutil
