#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/Input.h"
#include "engine/scene/Layer.h"
#include "engine/core/Log.h"
#include "engine/core/Loop.h"
#include "engine/scene/Menu.h"
#include "engine/scene/Sprite.h"
#include "engine/scene/Stage.h"
#include "engine/render/Texture.h"
#include "engine/scene/Touch.h"
#include "engine/render/View.h"
#include "pixel_util.h"

namespace {

using Phase = eng::TouchDispatcher::Phase;

// Records what it receives ("a began 10,20") and claims began touches when
// told to; may run a hook when it is called.
struct Probe : eng::TouchDelegate {
    Probe(std::string n, std::vector<std::string>& log, bool claims = true) : name(std::move(n)), log(log), claims(claims) {}
    bool touchBegan(eng::Touch* t) override {
        note("began", t);
        return claims;
    }
    void touchMoved(eng::Touch* t) override { note("moved", t); }
    void touchEnded(eng::Touch* t) override { note("ended", t); }
    void touchCancelled(eng::Touch* t) override { note("cancelled", t); }
    void note(const char* phase, eng::Touch* t) {
        log.push_back(name + " " + phase + " " + std::to_string(int(t->getLocation().x)) + "," +
                      std::to_string(int(t->getLocation().y)));
        if (hook) hook();
    }
    std::string name;
    std::vector<std::string>& log;
    bool claims;
    std::function<void()> hook;
};

class TouchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 100 x 200 design shown on 200 x 400 pixels: two pixels per point.
        eng::View::create(200, 400)->setDesignSize(100, 200, eng::FitPolicy::ShowAll);
    }
    void send(Phase p, float viewX, float viewY) { eng::TouchDispatcher::get().dispatch(p, eng::Point{viewX, viewY}); }
    std::vector<std::string> log;
};

TEST_F(TouchTest, PrioritiesSwallowingAndClaims) {
    struct Case {
        const char* name;
        bool aClaims, aSwallows, bClaims;
        std::vector<std::string> expected;
    };
    // a has priority -5, b 0, c 0 (registered after b). Touch at view
    // (20, 380) = design (10, 10); moved to view (40, 360) = (20, 20).
    const Case cases[] = {
        {"a claims and swallows: only a",
         true, true, true,
         {"a began 10,10", "a moved 20,20", "a ended 20,20"}},
        {"a claims without swallowing: b and c also asked, b claims and swallows",
         true, false, true,
         {"a began 10,10", "b began 10,10", "a moved 20,20", "b moved 20,20", "a ended 20,20", "b ended 20,20"}},
        {"a refuses: b claims; moved and ended only to the claimer",
         false, true, true,
         {"a began 10,10", "b began 10,10", "b moved 20,20", "b ended 20,20"}},
        {"nobody but c claims",
         false, true, false,
         {"a began 10,10", "b began 10,10", "c began 10,10", "c moved 20,20", "c ended 20,20"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        Probe b("b", log, c.bClaims), a("a", log, c.aClaims), probeC("c", log);
        eng::TouchDispatcher& d = eng::TouchDispatcher::get();
        d.addDelegate(&b, 0, true);
        d.addDelegate(&a, -5, c.aSwallows);  // lower value first, whatever the order of registration
        d.addDelegate(&probeC, 0, true);     // same priority as b: after b
        send(Phase::Began, 20, 380);
        send(Phase::Moved, 40, 360);
        send(Phase::Ended, 40, 360);
        EXPECT_EQ(log, c.expected);
        // Delegates end here and leave the dispatcher.
    }
    EXPECT_EQ(eng::TouchDispatcher::get().delegateCount(), 0u);
}

TEST_F(TouchTest, DelegatesRemovedOrAddedDuringDispatch) {
    eng::TouchDispatcher& d = eng::TouchDispatcher::get();
    Probe a("a", log, false), b("b", log), late("late", log);
    d.addDelegate(&a, 0, true);
    d.addDelegate(&b, 1, true);
    // a removes b and adds a new delegate while it handles the began.
    a.hook = [&] {
        d.removeDelegate(&b);
        d.addDelegate(&late, 2, true);
        a.hook = nullptr;
    };
    send(Phase::Began, 0, 400);
    EXPECT_EQ(log, (std::vector<std::string>{"a began 0,0"})) << "b was removed, late first sees the next touch";
    log.clear();
    send(Phase::Began, 0, 400);
    send(Phase::Ended, 0, 400);
    EXPECT_EQ(log, (std::vector<std::string>{"a began 0,0", "late began 0,0", "late ended 0,0"}));

    // A claimer removed while it handles moved gets no ended.
    log.clear();
    late.hook = [&] {
        if (log.back() == "late moved 0,0") d.removeDelegate(&late);
    };
    send(Phase::Began, 0, 400);
    send(Phase::Moved, 0, 400);
    send(Phase::Ended, 0, 400);
    EXPECT_EQ(log, (std::vector<std::string>{"a began 0,0", "late began 0,0", "late moved 0,0"}));
}

TEST_F(TouchTest, CancelledGoesToTheClaimerAndEndsTheTouch) {
    eng::TouchDispatcher& d = eng::TouchDispatcher::get();
    Probe a("a", log);
    d.addDelegate(&a, 0, true);
    send(Phase::Began, 0, 400);
    send(Phase::Cancelled, 0, 400);
    send(Phase::Moved, 0, 400);  // the touch is over: nobody gets it
    EXPECT_EQ(log, (std::vector<std::string>{"a began 0,0", "a cancelled 0,0"}));
}

// Touches that never end: past ten live ones, each began cancels the oldest
// (its claimer hears of it), so the count and the cost stay bounded; the
// touches still live go on normally.
TEST_F(TouchTest, TouchesThatNeverEndAreBoundedOldestCancelledFirst) {
    eng::TouchDispatcher& d = eng::TouchDispatcher::get();
    std::vector<int> cancelled;
    struct Claimer : eng::TouchDelegate {
        std::vector<int>* cancelled;
        std::vector<int> moved;
        bool touchBegan(eng::Touch*) override { return true; }
        void touchMoved(eng::Touch* t) override { moved.push_back(t->getId()); }
        void touchCancelled(eng::Touch* t) override { cancelled->push_back(t->getId()); }
    } claimer;
    claimer.cancelled = &cancelled;
    d.addDelegate(&claimer, 0, true);
    const int total = 1000;
    eng::LogCapture capture;
    for (int id = 1; id <= total; ++id) d.dispatch(Phase::Began, eng::Point{0, 0}, id);
    EXPECT_EQ(d.activeTouches(), eng::TouchDispatcher::kMaxTouches);
    ASSERT_EQ(cancelled.size(), size_t(total) - eng::TouchDispatcher::kMaxTouches);
    for (size_t i = 0; i < cancelled.size(); ++i) ASSERT_EQ(cancelled[i], int(i) + 1) << "oldest first";
    EXPECT_TRUE(capture.contains("TouchDispatcher: more than 10 touches at once; touch 1 cancelled"));
    d.dispatch(Phase::Moved, eng::Point{0, 0}, total);
    d.dispatch(Phase::Moved, eng::Point{0, 0}, 1);  // cancelled long ago
    EXPECT_EQ(claimer.moved, std::vector<int>{total});
    d.removeDelegate(&claimer);
}

// Menus through the frame loop: touches posted now are delivered at the
// Input phase of the next frame.
TEST_F(TouchTest, MenuItemUnderTheTouchIsActivatedOnRelease) {
    eng::Scene* scene = eng::Scene::create();
    eng::Stage::get().runScene(scene);
    eng::Texture* tex = eng::Texture::create(testutil::solidImage(20, 10, testutil::Rgba{255, 255, 255, 255}));
    ASSERT_NE(tex, nullptr);
    std::vector<std::string> activated;
    auto item = [&](const char* name, float x, float y) {
        eng::MenuItemSprite* it = eng::MenuItemSprite::create(
            eng::Sprite::createWithTexture(tex), eng::Sprite::createWithTexture(tex), nullptr,
            [&activated, name](eng::MenuItem*) { activated.push_back(name); });
        it->setPosition(x, y);
        return it;
    };
    eng::Menu* menu = eng::Menu::create();
    eng::MenuItemSprite* play = item("play", 50, 100);  // design 40..60 x 95..105
    eng::MenuItemSprite* off = item("off", 50, 150);
    off->setEnabled(false);
    menu->addChild(play);
    menu->addChild(off);
    scene->addChild(menu);
    auto touch = [](eng::InputEvent::Kind k, float x, float y) {
        eng::InputEvent e;
        e.kind = k;
        e.x = x;
        e.y = y;
        eng::InputQueue::get().post(e);
    };
    using K = eng::InputEvent;
    eng::Loop& loop = eng::Loop::get();

    // Design (50, 100) is view (100, 200).
    touch(K::TouchBegan, 100, 200);
    EXPECT_FALSE(play->isSelected()) << "not before the next frame";
    loop.runFrame();
    EXPECT_TRUE(play->isSelected());
    EXPECT_FALSE(play->getNormalImage()->isVisible());
    EXPECT_TRUE(play->getSelectedImage()->isVisible());
    touch(K::TouchEnded, 100, 200);
    loop.runFrame();
    EXPECT_EQ(activated, (std::vector<std::string>{"play"}));
    EXPECT_FALSE(play->isSelected());

    // Moving off the item cancels the press; a disabled item is never hit;
    // a cancelled touch activates nothing.
    activated.clear();
    touch(K::TouchBegan, 100, 200);
    touch(K::TouchMoved, 190, 10);
    touch(K::TouchEnded, 190, 10);
    touch(K::TouchBegan, 100, 100);  // design (50, 150): the disabled item
    touch(K::TouchEnded, 100, 100);
    touch(K::TouchBegan, 100, 200);
    touch(K::TouchCancelled, 100, 200);
    loop.runFrame();
    EXPECT_TRUE(activated.empty());
    EXPECT_EQ(menu->getState(), eng::Menu::Waiting);

    // An invisible parent makes the menu refuse touches.
    scene->setVisible(false);
    touch(K::TouchBegan, 100, 200);
    touch(K::TouchEnded, 100, 200);
    loop.runFrame();
    EXPECT_TRUE(activated.empty());
    scene->setVisible(true);

    // A menu that leaves the scene leaves the dispatcher.
    menu->removeFromParent();
    EXPECT_FALSE(eng::TouchDispatcher::get().hasDelegate(menu));
}

}  // namespace
