/*
 * Checks the queue that worker threads post tasks to, the loop that turns that queue and its steps
 * into frames, and the reference counts that decide when an object dies. A frame drains the queue
 * first, then runs its steps phase by phase, and objects left to the autorelease pool are gone
 * when it returns. Queue and loop are reached through get() and outlive a single test, so frame
 * counts are compared with a starting value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/core/Loop.h"
#include "engine/scene/Node.h"
#include "engine/core/Object.h"

namespace {

TEST(MainQueue, TasksFromWorkersRunOnTheMainThreadInOrder) {
    eng::MainQueue& queue = eng::MainQueue::get();
    const std::thread::id mainThread = std::this_thread::get_id();
    const int kWorkers = 4, kTasks = 500;
    // The tasks write here without a lock because they run inside drain() on this thread, while
    // the workers only post. There is one list per worker since the order between workers depends
    // on scheduling; only the order within one worker is checked.
    std::vector<std::vector<int>> seen(kWorkers);
    bool allOnMain = true;

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            // The task copies w and i because it runs after the loop has moved on.
            for (int i = 0; i < kTasks; ++i)
                queue.post([&, w, i] {
                    allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
                    seen[w].push_back(i);
                });
        });
    }
    size_t ran = 0;
    // Drain while the workers post, as the frame loop would.
    while (ran < size_t(kWorkers * kTasks)) {
        // drain() returns how many tasks it ran, so the loop ends at 4 * 500 = 2000.
        ran += queue.drain();
        std::this_thread::yield();
    }
    for (auto& t : workers) t.join();

    EXPECT_EQ(queue.pending(), 0u);
    EXPECT_TRUE(allOnMain);
    for (int w = 0; w < kWorkers; ++w) {
        ASSERT_EQ(seen[w].size(), size_t(kTasks));
        for (int i = 0; i < kTasks; ++i) ASSERT_EQ(seen[w][i], i) << "worker " << w;
    }
}

TEST(MainQueue, TaskPostedWhileDrainingRunsOnTheNextDrain) {
    eng::MainQueue& queue = eng::MainQueue::get();
    int runs = 0;
    queue.post([&] {
        ++runs;
        queue.post([&] { ++runs; });
    });
    // The count is 1, not 2: the inner task waits although it was posted before this drain ended.
    // Otherwise a task that posts itself again could keep one frame going forever.
    EXPECT_EQ(queue.drain(), 1u);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(queue.drain(), 1u);
    EXPECT_EQ(runs, 2);
}

struct Tracked : eng::Object {
    explicit Tracked(bool& gone) : gone_(gone) {}
    ~Tracked() override { gone_ = true; }
    bool& gone_;
};

TEST(Loop, FrameDrainsQueueRunsCallbacksAndReleasesThePool) {
    eng::Loop& loop = eng::Loop::get();
    std::vector<std::string> order;
    int selfRemoving = 0;
    // Captured by reference, because the callback is built before schedule() returns the id it
    // later removes.
    int id = 0;
    id = loop.schedule([&](double dt) {
        order.push_back("callback");
        EXPECT_DOUBLE_EQ(dt, loop.frameInterval());
        if (++selfRemoving == 2) loop.unschedule(id);
    });
    eng::MainQueue::get().post([&] { order.push_back("task"); });
    // After autorelease() the pool holds the only reference, so this flag, set by the destructor,
    // shows that the frame emptied the pool.
    bool gone = false;
    (new Tracked(gone))->autorelease();

    const uint64_t start = loop.frameCount();
    loop.runFrame();
    EXPECT_EQ(order, (std::vector<std::string>{"task", "callback"}));
    EXPECT_TRUE(gone);

    // A stopped frame still counts: the four runFrame() calls give start + 4, though the callback
    // runs in just two of them.
    loop.stopFrames();
    loop.runFrame();
    EXPECT_EQ(selfRemoving, 1) << "callbacks must not run while the animation is stopped";
    loop.startFrames();
    loop.runFrame();
    loop.runFrame();
    EXPECT_EQ(selfRemoving, 2) << "a callback that unscheduled itself ran again";
    EXPECT_EQ(loop.frameCount(), start + 4);
}

TEST(Loop, PhasesRunInTheirOrderWhateverOrderTheyWereAdded) {
    eng::Loop& loop = eng::Loop::get();
    std::vector<std::string> order;
    using P = eng::Phase;
    // Limits the late step to one. The draw step runs in both frames and would otherwise add
    // another each time.
    int added = 0;
    for (auto step : {std::make_pair(P::Present, "present"), std::make_pair(P::Draw, "draw"),
                      std::make_pair(P::Actions, "actions"), std::make_pair(P::Input, "input"),
                      std::make_pair(P::Schedule, "schedule"), std::make_pair(P::Input, "input 2")}) {
        const char* name = step.second;
        loop.addStep(step.first, [&order, name, &loop, &added](double) {
            order.push_back(name);
            // Added during a frame: first runs in the next one.
            if (std::string(name) == "draw" && added++ == 0)
                loop.addStep(P::Input, [&order](double) { order.push_back("late input"); });
        });
    }
    eng::MainQueue::get().post([&] { order.push_back("task"); });
    loop.runFrame();
    EXPECT_EQ(order, (std::vector<std::string>{"task", "input", "input 2", "schedule", "actions", "draw", "present"}));
    order.clear();
    loop.runFrame();
    EXPECT_EQ(order, (std::vector<std::string>{"input", "input 2", "late input", "schedule", "actions", "draw",
                                               "present"}));
}

// A frame's cost counts its queue and its steps: what Engine.frameSeconds
// gives the scripts (and the browser's measurements read).
TEST(Loop, LastFrameSecondsCountsTheQueueAndTheSteps) {
    eng::Loop& loop = eng::Loop::get();
    const auto nap = [] { std::this_thread::sleep_for(std::chrono::milliseconds(15)); };
    const int step = loop.addStep(eng::Phase::Draw, [&](double) { nap(); });
    eng::MainQueue::get().post(nap);
    loop.runFrame();
    const double slow = loop.lastFrameSeconds();
    // Two naps of 15 ms, one in a task and one in a step, make 30 ms, and sleep_for never returns
    // early.
    EXPECT_GE(slow, 0.030);
    loop.removeStep(step);
    loop.runFrame();
    EXPECT_LT(loop.lastFrameSeconds(), slow);  // the last frame's, not a sum
}

// Many steps removed from inside and outside frames: a removed step never
// runs again, the others keep their order, and ids stay valid across the
// clean-ups in between.
TEST(Loop, StepsRemovedDuringAndBetweenFramesNeverRunAgain) {
    eng::Loop& loop = eng::Loop::get();
    const int n = 1000;
    std::vector<int> ids(n), ran;
    for (int k = 0; k < n; ++k)
        ids[k] = loop.schedule([&, k](double) {
            ran.push_back(k);
            // For k = 0 this removes step 1 before its turn, so steps with k % 4 == 1 never run.
            // Step 2 then removes step 1 a second time, which must do nothing.
            if (k % 4 == 0 && k + 1 < n) loop.unschedule(ids[k + 1]);  // a later one, this frame
            if (k % 4 == 2) loop.unschedule(ids[k - 1]);               // an earlier one, from the next frame on
            if (k == n - 1) loop.unschedule(ids[k]);                   // itself
        });
    loop.runFrame();
    std::vector<int> expected;
    for (int k = 0; k < n; ++k)
        if (k % 4 != 1) expected.push_back(k);
    EXPECT_EQ(ran, expected);
    ran.clear();
    for (int k = 3; k < n; k += 4) loop.unschedule(ids[k]);  // between frames
    loop.unschedule(ids[1]);                                 // already gone: nothing
    loop.runFrame();
    expected.clear();
    // Left are the 500 steps with k % 4 of 0 or 2: 1, 5, 9 and so on went during the first frame,
    // 3, 7, 11 and so on between the frames.
    for (int k = 0; k < n - 1; ++k)
        if (k % 4 == 0 || k % 4 == 2) expected.push_back(k);
    EXPECT_EQ(ran, expected);
    for (int k = 0; k < n; ++k) loop.unschedule(ids[k]);
    ran.clear();
    loop.runFrame();
    EXPECT_TRUE(ran.empty());
}

TEST(Object, NodeKeepsChildrenAliveUntilRemoved) {
    bool gone = false;
    auto* parent = new eng::Node();
    struct Child : eng::Node {
        explicit Child(bool& g) : g_(g) {}
        ~Child() override { g_ = true; }
        bool& g_;
    };
    auto* child = new Child(gone);
    // The child starts with one reference and addChild() takes a second. Releasing the parent
    // drops the last one, so afterwards only the flag may be read, not child.
    parent->addChild(child);
    child->release();  // the parent's reference is the only one left
    EXPECT_FALSE(gone);
    EXPECT_EQ(child->getParent(), parent);
    parent->release();
    EXPECT_TRUE(gone);
}

}  // namespace
