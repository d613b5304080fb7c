#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Classes/AppShell/app/NativeEntry.h"
#include "engine/scene/Action.h"
#include "engine/render/Image.h"
#include "engine/scene/Layer.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/core/Settings.h"
#include "engine/render/Program.h"
#include "engine/render/Renderer.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Stage.h"
#include "engine/text/Label.h"
#include "engine/render/Texture.h"
#include "engine/render/View.h"
#include "DrawTest.h"
#include "engine_test_util.h"
#include "pixel_util.h"

namespace {

using testutil::pixelNear;
using testutil::Rgba;

const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kBlack{0, 0, 0, 255};

// A 100 x 100 design on 100 x 100 pixels, a running scene, and a 20 x 20
// picture of four quarters (red, green over blue, half-transparent white).
class SceneTest : public testutil::DrawTest<> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(openView(100, 100));
        writePicture("quarters.png", testutil::quarters(20, 20));
        runScene();
    }
    eng::Sprite* sprite() {
        eng::Sprite* s = eng::Sprite::create(dir.file("quarters.png"));
        EXPECT_NE(s, nullptr);
        return s;
    }
    // Point (x, y) of the design (origin bottom left) in the image.
    static testing::AssertionResult at(const eng::Image& img, int x, int y, Rgba c) {
        return pixelNear(img, x, 99 - y, c);
    }
};

TEST_F(SceneTest, SpritePositionAnchorAndScale) {
    struct Case {
        const char* name;
        float x, y, ax, ay, sx, sy;
        // design points probed: where the red (top left) and blue (bottom
        // left) quarters land, and a point that stays black
        int redX, redY, blueX, blueY, blackX, blackY;
    };
    const Case cases[] = {
        {"centred", 50, 50, 0.5f, 0.5f, 1, 1, 45, 55, 45, 45, 65, 50},
        {"anchor bottom left", 10, 10, 0, 0, 1, 1, 15, 25, 15, 15, 35, 15},
        {"scaled twice", 50, 50, 0.5f, 0.5f, 2, 2, 35, 65, 35, 35, 75, 50},
        {"mirrored in x", 50, 50, 0.5f, 0.5f, -1, 1, 55, 55, 55, 45, 35, 80},
        {"mirrored in y", 50, 50, 0.5f, 0.5f, 1, -1, 45, 45, 45, 55, 65, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene->removeAllChildren();
        eng::Sprite* s = sprite();
        ASSERT_NE(s, nullptr);
        s->setPosition(c.x, c.y);
        s->setAnchorPoint(c.ax, c.ay);
        s->setScaleX(c.sx);
        s->setScaleY(c.sy);
        scene->addChild(s);
        eng::Image img = frame();
        EXPECT_TRUE(at(img, c.redX, c.redY, kRed));
        EXPECT_TRUE(at(img, c.blueX, c.blueY, kBlue));
        EXPECT_TRUE(at(img, c.blackX, c.blackY, kBlack));
    }
}

TEST_F(SceneTest, ZOrderAmongSiblingsKeepsInsertionOrderForEquals) {
    auto square = [&](int r, int g, int b, float x, int z) {
        eng::ColorLayer* l = eng::ColorLayer::create(r, g, b, 255, 30, 30);
        l->setPosition(x, 30);
        scene->addChild(l, z);
        return l;
    };
    square(255, 0, 0, 10, 1);   // red, z 1
    square(0, 255, 0, 20, 0);   // green, z 0: below red although added later
    square(0, 0, 255, 30, 0);   // blue, z 0, added after green: above it
    eng::Image img = frame();
    EXPECT_TRUE(at(img, 25, 45, kRed)) << "red over green";
    EXPECT_TRUE(at(img, 35, 45, kRed)) << "red over blue";
    EXPECT_TRUE(at(img, 45, 45, kBlue)) << "blue over green (same z, added later)";
    EXPECT_TRUE(at(img, 55, 45, kBlue));
}

TEST_F(SceneTest, TintOpacityAndVisibility) {
    eng::Sprite* s = sprite();
    s->setPosition(50, 50);
    s->setColor(eng::RgbColor(255, 128, 0));
    s->setOpacity(128);
    scene->addChild(s);
    eng::ColorLayer* back = eng::ColorLayer::create(0, 0, 255, 255, 100, 10);
    scene->addChild(back, -1);
    eng::Image img = frame();
    // Red at half opacity over black: 128; green tinted by 128 and halved: 64.
    EXPECT_TRUE(at(img, 45, 55, Rgba{128, 0, 0, 255}));
    EXPECT_TRUE(at(img, 55, 55, Rgba{0, 64, 0, 255}));
    EXPECT_TRUE(at(img, 20, 5, kBlue)) << "the layer behind (negative z) is drawn first";
    s->setVisible(false);
    img = frame();
    EXPECT_TRUE(at(img, 45, 55, kBlack));
}

TEST_F(SceneTest, CoordinateConversionsFollowTheParentChain) {
    eng::Node* parent = eng::Node::create();
    parent->setPosition(20, 30);
    parent->setScale(2);
    eng::Node* child = eng::Node::create();
    child->setPosition(5, 5);
    child->setScaleX(-1);
    parent->addChild(child);
    scene->addChild(parent);
    eng::Point w = child->convertToWorldSpace(eng::Point{1, 2});
    EXPECT_FLOAT_EQ(w.x, 20 + 2 * (5 - 1));
    EXPECT_FLOAT_EQ(w.y, 30 + 2 * (5 + 2));
    eng::Point back = child->convertToNodeSpace(w);
    EXPECT_NEAR(back.x, 1, 1e-4);
    EXPECT_NEAR(back.y, 2, 1e-4);
    EXPECT_TRUE(child->isRunning());
    parent->removeFromParent();
    EXPECT_FALSE(child->isRunning()) << "leaving the running scene reaches the children";
}

// Transforms and corners are kept between frames, and a subtree that stayed
// still is replayed (what it queued when last walked, queued again):
// whatever changed since the last frame (on the sprite, on any ancestor, on
// a sibling, on a node that draws in a way of its own) draws the frame a
// tree built with that change from the start draws, on the first frame
// after the change and on those that replay it.
TEST_F(SceneTest, AChangeSinceTheLastFrameDrawsAsATreeBuiltWithIt) {
    struct Tree {
        eng::Node* outer;
        eng::Node* inner;
        eng::Sprite* sprite;
        eng::Node* other;    // a second branch, for re-parenting
        eng::Sprite* cover;  // beside the sprite in the inner node, over its right half
        // In the outer node for the cases about them, nodes that draw in a
        // way of their own (elsewhere none: no recording would be kept
        // above them, which would hide what a replay there gets wrong).
        eng::ColorLayer* patch;
        eng::TtfLabel* label;
    };
    enum Extra { kNone, kPatch, kLabel };
    auto build = [&](Extra extra) {
        scene->removeAllChildren();
        Tree t{eng::Node::create(), eng::Node::create(), sprite(), eng::Node::create(), sprite(), nullptr, nullptr};
        t.outer->setPosition(30, 30);
        t.inner->setPosition(10, 5);
        t.sprite->setPosition(5, 10);
        t.cover->setPosition(15, 10);
        t.other->setPosition(60, 20);
        t.inner->addChild(t.sprite);
        t.inner->addChild(t.cover);
        t.outer->addChild(t.inner);
        if (extra == kLabel) {
            t.label = eng::TtfLabel::create("ab", "", 12);
            t.label->setPosition(10, 55);
            t.outer->addChild(t.label);
        } else if (extra == kPatch) {
            t.patch = eng::ColorLayer::create(0, 0, 255, 255, 10, 10);
            t.patch->setPosition(40, 40);
            t.outer->addChild(t.patch);
        }
        scene->addChild(t.outer);
        scene->addChild(t.other);
        return t;
    };
    eng::Texture* green = eng::Texture::create(testutil::solidImage(20, 20, kGreen));
    eng::Program* blue = new eng::Program(eng::Program::standardVertexShader(),
                                          "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }");
    ASSERT_TRUE(green && blue->ok());
    struct Case {
        const char* name;
        std::function<void(Tree&)> change;
        // Done to the drawn tree a frame before the change (none: nullptr).
        std::function<void(Tree&)> first = nullptr;
        Extra extra = kNone;
    };
    const Case cases[] = {
        {"the outer node moved", [](Tree& t) { t.outer->setPosition(40, 50); }},
        {"the outer node turned", [](Tree& t) { t.outer->setRotation(90); }},
        {"the inner node scaled", [](Tree& t) { t.inner->setScale(1.5f); }},
        {"the inner node's anchor and size", [](Tree& t) {
             t.inner->setContentSize(20, 20);
             t.inner->setAnchorPoint(1, 1);
         }},
        {"the inner node hidden", [](Tree& t) { t.inner->setVisible(false); }},
        {"the sprite mirrored", [](Tree& t) { t.sprite->setScaleX(-1); }},
        {"the sprite's anchor", [](Tree& t) { t.sprite->setAnchorPoint(0, 0); }},
        {"the sprite's colour", [](Tree& t) { t.sprite->setColor(eng::RgbColor(0, 255, 255)); }},
        {"the sprite's opacity", [](Tree& t) { t.sprite->setOpacity(100); }},
        {"the sprite's texture rectangle", [](Tree& t) { t.sprite->setTextureRect(eng::Rect(0, 0, 10, 10)); }},
        {"the sprite's texture", [&](Tree& t) { t.sprite->setTexture(green); }},
        {"the sprite's blend", [](Tree& t) { t.sprite->setBlendFunc(eng::BlendFunc{0, 1}); }},  // draws nothing
        {"the sprite's program", [&](Tree& t) { t.sprite->setProgram(blue); }},
        {"the sprite over its sibling", [](Tree& t) { t.sprite->setZOrder(1); }},
        {"the sprite hidden", [](Tree& t) { t.sprite->setVisible(false); }},
        {"the sprite removed", [](Tree& t) { t.sprite->removeFromParent(); }},
        {"a sprite added beside it", [&](Tree& t) {
             eng::Sprite* s = sprite();
             s->setPosition(40, 40);
             t.inner->addChild(s);
         }},
        {"the sprite moved to another branch", [](Tree& t) {
             eng::Ref<eng::Sprite> hold(t.sprite);
             t.other->addChild(t.sprite);
         }},
        {"the colour layer's colour", [](Tree& t) { t.patch->setColor(eng::RgbColor(255, 255, 0)); }, nullptr, kPatch},
        {"the label's text", [](Tree& t) { t.label->setString("xy"); }, nullptr, kLabel},
        {"the sprite recoloured while the outer node was hidden, then shown",
         [](Tree& t) {
             t.sprite->setColor(eng::RgbColor(0, 255, 255));
             t.outer->setVisible(true);
         },
         [](Tree& t) { t.outer->setVisible(false); }},
        {"the inner node moved while the sprite was hidden, then shown",
         [](Tree& t) {
             t.inner->setPosition(20, 20);
             t.sprite->setVisible(true);
         },
         [](Tree& t) { t.sprite->setVisible(false); }},
        {"the scene itself moved", [&](Tree&) { scene->setPosition(-7, 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene->setPosition(0, 0);
        Tree drawn = build(c.extra);
        const eng::Image before = frame();
        frame();  // the tree kept still: recorded
        EXPECT_EQ(testutil::differingPixels(frame(), before), 0u) << "replayed as drawn";
        if (c.first) {
            c.first(drawn);
            frame();
            frame();
        }
        c.change(drawn);
        const eng::Image after = frame();
        frame();
        const eng::Image replayed = frame();
        scene->setPosition(0, 0);
        Tree fresh = build(c.extra);
        if (c.first) c.first(fresh);
        c.change(fresh);
        const eng::Image expected = frame();  // a tree built anew replays nothing
        EXPECT_NE(testutil::differingPixels(before, expected), 0u) << "the change shows";
        EXPECT_EQ(testutil::differingPixels(after, expected), 0u);
        EXPECT_EQ(testutil::differingPixels(replayed, expected), 0u);
    }
    blue->release();
}

// A node that recorded its children and then sees some of them change
// walks those alone and puts what they queued into its recording: frame
// after frame of changes to a few (one below zero included), to the shape
// of what one queues (hidden, another texture) and to many at once, each
// frame draws what a tree built with all the changes so far draws.
TEST_F(SceneTest, ChangesToSomeChildrenOfARecordedNodeDrawAsATreeBuiltWithThem) {
    eng::Texture* green = eng::Texture::create(testutil::solidImage(20, 20, kGreen));
    ASSERT_NE(green, nullptr);
    struct Tree {
        eng::Node* grid;
        std::vector<eng::Sprite*> sprites;
    };
    auto build = [&]() {
        scene->removeAllChildren();
        Tree t{eng::Node::create(), {}};
        for (int i = 0; i < 12; ++i) {
            eng::Sprite* s = sprite();
            s->setScale(0.5f);
            s->setPosition(static_cast<float>(10 + (i % 4) * 20), static_cast<float>(10 + (i / 4) * 20));
            t.grid->addChild(s, i == 0 ? -1 : 0);
            t.sprites.push_back(s);
        }
        t.grid->setPosition(5, 5);
        scene->addChild(t.grid);
        scene->addChild(sprite());  // beside the grid, at the origin
        return t;
    };
    using Step = std::function<void(Tree&)>;
    const std::vector<std::pair<const char*, Step>> steps = {
        {"still", [](Tree&) {}},
        {"still again", [](Tree&) {}},
        {"one recoloured", [](Tree& t) { t.sprites[3]->setColor(eng::RgbColor(0, 255, 255)); }},
        {"another moved", [](Tree& t) { t.sprites[5]->setPosition(52, 47); }},
        {"the one below zero faded", [](Tree& t) { t.sprites[0]->setOpacity(90); }},
        {"two at once", [](Tree& t) {
             t.sprites[1]->setRotation(90);
             t.sprites[11]->setScale(0.25f);
         }},
        {"one hidden", [](Tree& t) { t.sprites[7]->setVisible(false); }},
        {"still after it", [](Tree&) {}},
        {"shown, and another's texture", [&](Tree& t) {
             t.sprites[7]->setVisible(true);
             t.sprites[2]->setTexture(green);
         }},
        {"most of them at once", [](Tree& t) {
             for (size_t i = 0; i < t.sprites.size(); i += 1)
                 if (i % 4 != 3) t.sprites[i]->setOpacity(static_cast<int>(60 + i * 10));
         }},
        {"one moved again", [](Tree& t) { t.sprites[5]->setPosition(50, 50); }},
        {"the grid moved", [](Tree& t) { t.grid->setPosition(8, 2); }},
        {"still at the end", [](Tree&) {}},
    };
    Tree drawn = build();
    std::vector<eng::Image> frames;
    for (const auto& step : steps) {
        step.second(drawn);
        frames.push_back(frame());
    }
    for (size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE(steps[k].first);
        Tree fresh = build();
        for (size_t j = 0; j <= k; ++j) steps[j].second(fresh);
        EXPECT_EQ(testutil::differingPixels(frames[k], frame()), 0u);
    }
}

// A changed child that draws in a way of its own is walked outside any
// recording, so a recorded node below it walks its own changed children
// alone, in the middle of its ancestor's doing the same: each keeps its own
// list of them, and the frame draws what a tree built with every change
// draws.
TEST_F(SceneTest, ARecordedNodeUnderAChangedChildOfAnotherDrawsBothTheirChanges) {
    eng::Program* blue = new eng::Program(eng::Program::standardVertexShader(),
                                          "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }");
    ASSERT_TRUE(blue->ok());
    struct Tree {
        eng::Sprite* holder;  // of the blue program at first
        std::vector<eng::Sprite*> beside, inner;
    };
    auto build = [&]() {
        scene->removeAllChildren();
        Tree t{sprite(), {}, {}};
        t.holder->setPosition(80, 80);
        t.holder->setProgram(blue);
        eng::Node* group = eng::Node::create();
        group->setPosition(-70, -60);
        t.holder->addChild(group);
        scene->addChild(t.holder);
        for (int i = 0; i < 8; ++i) {
            eng::Sprite* s = sprite();
            s->setScale(0.25f);
            s->setPosition(static_cast<float>(5 + i * 10), 5);
            group->addChild(s);
            t.inner.push_back(s);
            s = sprite();
            s->setScale(0.25f);
            s->setPosition(static_cast<float>(5 + i * 10), 40);
            scene->addChild(s);
            t.beside.push_back(s);
        }
        return t;
    };
    auto change = [&](Tree& t) {
        t.holder->setProgram(blue);
        t.beside.back()->setPosition(75, 55);
        for (size_t i = 1; i < 5; ++i) t.inner[i]->setColor(eng::RgbColor(0, 255, 255));
    };
    Tree drawn = build();
    frame();
    frame();  // the holder spoils the scene's recording
    frame();  // the group records
    drawn.holder->setProgram(nullptr);
    frame();  // the scene records, the group replays in it
    const eng::Image before = frame();
    change(drawn);
    const eng::Image after = frame();
    const eng::Image again = frame();
    Tree fresh = build();
    fresh.holder->setProgram(nullptr);
    change(fresh);
    const eng::Image expected = frame();
    EXPECT_NE(testutil::differingPixels(before, expected), 0u) << "the changes show";
    EXPECT_EQ(testutil::differingPixels(after, expected), 0u);
    EXPECT_EQ(testutil::differingPixels(again, expected), 0u);
    blue->release();
}

TEST_F(SceneTest, LostContextFrameEqualsTheFrameBefore) {
    eng::Sprite* s = sprite();
    s->setPosition(30, 60);
    s->setScale(1.5f);
    scene->addChild(s);
    eng::ColorLayer* l = eng::ColorLayer::create(0, 128, 255, 200, 40, 20);
    l->setPosition(50, 10);
    scene->addChild(l);
    eng::Image before = frame();
    ASSERT_TRUE(eng::Renderer::get().loseContext());
    // The view exists: the renderer-init entry point takes the rebuild path.
    rendererInit(100, 100);
    eng::Image after = frame();
    EXPECT_EQ(testutil::differingPixels(before, after), 0u);
    EXPECT_TRUE(at(after, 25, 65, kRed));
}

// The cache lets go of pictures no sprite uses: each frame past the stored
// budget, least recently loaded first, and all of them on request; pictures
// that sprites use stay whatever the budget. A cached picture keeps no copy
// of its pixels beside the GL one.
TEST_F(SceneTest, TheCacheLetsGoOfPicturesNoSpriteUses) {
    eng::TextureCache& cache = eng::TextureCache::get();
    const size_t one = 20 * 20 * 4;  // bytes of a quarters picture
    eng::Settings::get().setInt(eng::TextureCache::kUnusedBudgetKey, static_cast<int>(3 * one));
    std::string png;
    ASSERT_TRUE(eng::encodePng(testutil::quarters(20, 20), png));
    std::vector<std::string> files;
    std::vector<eng::Sprite*> sprites;
    for (int i = 0; i < 12; ++i) {
        files.push_back(dir.file("p" + std::to_string(i) + ".png"));
        testutil::writeFile(files.back(), png);
        eng::Sprite* s = eng::Sprite::create(files.back());
        ASSERT_NE(s, nullptr);
        scene->addChild(s);
        sprites.push_back(s);
        EXPECT_EQ(s->getTexture()->keptBytes(), 0u) << "the file holds the pixels";
    }
    eng::Loop& loop = eng::Loop::get();
    loop.runFrame();
    EXPECT_EQ(cache.size(), 12u) << "all in use";
    for (int i = 2; i < 12; ++i) scene->removeChild(sprites[i]);
    ASSERT_NE(cache.load(files[3]), nullptr);  // looked up again: the most recent
    loop.runFrame();  // the removed sprites go with the frame's pool
    loop.runFrame();
    EXPECT_EQ(cache.size(), 5u);
    EXPECT_LE(cache.unusedBytes(), 3 * one);
    for (int i : {0, 1, 3, 10, 11}) EXPECT_TRUE(cache.has(files[i])) << i;
    for (int i : {2, 4, 9}) EXPECT_FALSE(cache.has(files[i])) << i;

    EXPECT_EQ(cache.removeUnused(), 3u);
    EXPECT_EQ(cache.size(), 2u) << "the two on the screen stay";
    sprites[0]->setPosition(50, 50);
    eng::Image img = frame();
    EXPECT_TRUE(at(img, 45, 55, kRed)) << "and still draw";
}

// A cached picture reloads from its file after a lost context; one whose
// file is gone or changed size comes back transparent, with a log line,
// never with stray pixels.
TEST_F(SceneTest, ALostContextReloadsCachedPicturesFromTheirFiles) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        bool same;
    };
    std::string small;
    ASSERT_TRUE(eng::encodePng(testutil::quarters(4, 4), small));
    const Case cases[] = {
        {"file kept", [](const std::string&) {}, true},
        {"file removed", [](const std::string& f) { std::remove(f.c_str()); }, false},
        {"file of another size", [&](const std::string& f) { testutil::writeFile(f, small); }, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "lost" + std::to_string(n++) + ".png";
        const std::string file = dir.file(name);
        writePicture(name, testutil::quarters(20, 20));
        eng::Sprite* s = eng::Sprite::create(file);
        ASSERT_NE(s, nullptr);
        s->setPosition(50, 50);
        scene->addChild(s);
        eng::Image before = frame();
        c.change(file);
        eng::LogCapture log;
        ASSERT_TRUE(eng::Renderer::get().loseContext());
        rendererInit(100, 100);
        eng::Image after = frame();
        if (c.same) {
            EXPECT_EQ(testutil::differingPixels(before, after), 0u);
        } else {
            EXPECT_TRUE(log.contains("cannot be reloaded")) << testing::PrintToString(log.lines());
            EXPECT_TRUE(at(after, 45, 55, kBlack)) << "transparent over the black background";
        }
        scene->removeChild(s);
    }
}

TEST_F(SceneTest, ActionsMoveThroughTheFrameLoop) {
    eng::Node* n = eng::Node::create();
    n->setPosition(0, 0);
    scene->addChild(n);
    eng::Loop& loop = eng::Loop::get();
    loop.setFrameInterval(0.25);
    // 1 s to (40, 20), then 0.5 s by (-40, 0).
    n->runAction(eng::Sequence::create(eng::MoveTo::create(1, 40, 20), eng::MoveBy::create(0.5f, -40, 0)));
    struct Step {
        int frames;
        float x, y;
    };
    // The first frame starts the action at t = 0.
    for (Step s : {Step{1, 0, 0}, Step{2, 20, 10}, Step{2, 40, 20}, Step{1, 20, 20}, Step{1, 0, 20}}) {
        for (int i = 0; i < s.frames; ++i) loop.runFrame();
        EXPECT_NEAR(n->getPosition().x, s.x, 1e-3);
        EXPECT_NEAR(n->getPosition().y, s.y, 1e-3);
    }
    EXPECT_EQ(n->runningActions(), 0u) << "a done action leaves the manager";
    loop.runFrame();
    EXPECT_NEAR(n->getPosition().x, 0, 1e-3);

    n->runAction(eng::MoveBy::create(1, 10, 0));
    loop.runFrame();
    n->stopAllActions();
    loop.runFrame();
    EXPECT_EQ(n->runningActions(), 0u);
    EXPECT_NEAR(n->getPosition().x, 0, 1e-3) << "stopped before it moved";
}

// A chain of `levels` nodes (autoreleased top, then each one's only child);
// `bottom` gets the deepest.
eng::Node* chain(int levels, eng::Node** bottom = nullptr) {
    eng::Node* top = eng::Node::create();
    eng::Node* last = top;
    for (int i = 1; i < levels; ++i) {
        eng::Node* n = eng::Node::create();
        last->addChild(n);
        last = n;
    }
    if (bottom) *bottom = last;
    return top;
}

// Trees deeper than the bound are refused at addChild, however they are
// built: grown at the bottom (10^5 tries, which overflowed the stack when
// drawn), or built apart and then attached; the deepest legal tree draws,
// enters, leaves and is freed. A tree cut short may move deeper again.
TEST_F(SceneTest, TreesDeeperThanTheBoundAreRefusedAtAddChild) {
    const int max = eng::Node::kMaxDepth;
    struct Case {
        const char* name;
        int detachedLevels;  // 0: grow one node at a time under the scene
        bool attached;
    };
    const Case cases[] = {
        {"grown at the bottom", 0, true},
        {"built apart to the bound, attached under the scene", max, false},
        {"built apart one short, attached under the scene", max - 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        eng::LogCapture log;
        eng::Node* bottom = scene;
        int added = 0;
        if (c.detachedLevels == 0) {
            for (int i = 0; i < 100000; ++i) {
                eng::Node* n = eng::Node::create();
                bottom->addChild(n);
                if (n->getParent() != bottom) break;
                bottom = n;
                ++added;
            }
            EXPECT_EQ(added, max - 1) << "the scene is the first level";
        } else {
            eng::Node* top = chain(c.detachedLevels, &bottom);
            scene->addChild(top);
            EXPECT_EQ(top->getParent() == scene, c.attached);
            if (!c.attached) bottom = scene;
        }
        // Growing stops at the first refusal.
        const size_t refusals = c.detachedLevels == 0 || !c.attached ? 1 : 0;
        EXPECT_EQ(log.count("Node::addChild: the tree would be more than 1000 levels deep"), refusals)
            << testing::PrintToString(log.lines());
        EXPECT_EQ(bottom->isRunning(), true);
        frame();  // drawn through every level
        if (!scene->getChildren().empty()) {
            eng::Node* top = scene->getChildren().front();
            top->retain();
            scene->removeChild(top);
            EXPECT_FALSE(bottom->isRunning());
            scene->addChild(top);  // entered again
            EXPECT_TRUE(bottom->isRunning());
            scene->removeChild(top);
            top->release();
        }
        eng::Object::drainPool();  // freed, level by level
    }

    // Cut short, a deep tree fits deeper down again.
    eng::Node* middle = nullptr;
    eng::Node* top = chain(max, nullptr);
    top->retain();
    middle = top;
    for (int i = 0; i < 10; ++i) middle = middle->getChildren().front();
    middle->removeAllChildren();
    eng::Node* holder = chain(max - 20);
    scene->addChild(holder);
    eng::Node* deepest = holder;
    while (!deepest->getChildren().empty()) deepest = deepest->getChildren().front();
    deepest->addChild(top);
    EXPECT_EQ(top->getParent(), deepest) << "11 levels left under 980";
    top->release();
    frame();
}

// Sequences nested past the bound are refused at create; the deepest legal
// one runs to its end and is freed.
// A script's odd delays: what comes after an endless or enormous one never
// runs (an infinite first part made the sequence's split NaN, and its
// second part ran at once); what comes after a NaN, zero or negative one
// runs at once.
TEST_F(SceneTest, WhatFollowsADelayRunsWhenTheDelayEnds) {
    struct Case {
        const char* what;
        float first, second;  // the delays before the call
        bool called;          // within a few seconds
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"an endless delay", inf, 0, false},
        {"an endless delay after a short one", 0.1f, inf, false},
        {"two delays that overflow a float together", 3e38f, 3e38f, false},
        {"a NaN delay", std::numeric_limits<float>::quiet_NaN(), 0, true},
        {"a negative delay", -5, 0, true},
        {"a short delay", 0.25f, 0.25f, true},
    };
    eng::Loop& loop = eng::Loop::get();
    loop.setFrameInterval(0.25);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool called = false;
        eng::Node* n = eng::Node::create();
        scene->addChild(n);
        eng::Sequence* delays = eng::Sequence::create(eng::DelayTime::create(c.first), eng::DelayTime::create(c.second));
        n->runAction(eng::Sequence::create(delays, eng::CallFunc::create([&called](eng::Node*) { called = true; })));
        for (int i = 0; i < 12; ++i) loop.runFrame();
        EXPECT_EQ(called, c.called);
        n->stopAllActions();
        n->removeFromParent();
    }
}

TEST_F(SceneTest, SequencesNestedPastTheBoundAreRefused) {
    eng::LogCapture log;
    eng::IntervalAction* seq = eng::DelayTime::create(0.001f);
    int levels = 1;
    for (int i = 0; i < 300000; ++i) {
        eng::Sequence* next = eng::Sequence::create(eng::DelayTime::create(0.001f), seq);
        if (!next) break;
        seq = next;
        ++levels;
    }
    EXPECT_EQ(levels, eng::Sequence::kMaxNesting);
    EXPECT_EQ(log.count("Sequence::create: more than 1000 sequences inside each other; refused"), 1u);
    eng::Node* n = eng::Node::create();
    scene->addChild(n);
    n->runAction(seq);
    eng::Loop& loop = eng::Loop::get();
    loop.setFrameInterval(0.25);
    for (int i = 0; i < 8 && n->runningActions() > 0; ++i) loop.runFrame();
    EXPECT_EQ(n->runningActions(), 0u) << "a second of game time runs the whole chain";
}

}  // namespace
