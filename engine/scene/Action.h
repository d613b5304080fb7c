// Actions and the action manager. An interval action runs for a duration:
// each frame the manager advances its elapsed time by the frame interval
// and calls update(t) with t = elapsed / duration (0 to 1, and exactly 1 on
// the last step); then it is done and the manager stops and releases it.
// The manager retains each running action and its target until then.
// Reference counted; create() functions return autoreleased actions. One
// action runs on one target at a time. Main thread only.
#pragma once

#include <functional>

#include <vector>

#include "engine/core/Geometry.h"
#include "engine/core/Object.h"

namespace eng {

class Context;
class Node;

class Action : public Object {
public:
    virtual void startWithTarget(Node* target) { target_ = target; }
    virtual void stop() { target_ = nullptr; }
    virtual void step(float dt) = 0;
    virtual bool isDone() const = 0;
    Node* getTarget() const { return target_; }

protected:
    Node* target_ = nullptr;
};

class IntervalAction : public Action {
public:
    // The longest duration, in seconds (about 31 years): a longer one, an
    // endless 1/0 included, is this, so a sequence's sum and split stay
    // finite and its first part really comes first.
    static constexpr float kMaxDuration = 1e9f;
    bool initWithDuration(float duration);
    float getDuration() const { return duration_; }
    float getElapsed() const { return elapsed_; }

    void startWithTarget(Node* target) override;
    void step(float dt) override;
    bool isDone() const override { return elapsed_ >= duration_; }
    // t from 0 to 1.
    virtual void update(float t) { (void)t; }
    // Levels of actions this one runs through (1: none inside it).
    virtual int nesting() const { return 1; }

protected:
    float duration_ = 0;
    float elapsed_ = 0;
    bool firstTick_ = true;
};

class MoveTo : public IntervalAction {
public:
    static MoveTo* create(float duration, const Point& to);
    static MoveTo* create(float duration, float x, float y) { return create(duration, Point{x, y}); }
    void startWithTarget(Node* target) override;
    void update(float t) override;

protected:
    Point start_, end_, delta_;
};

class MoveBy : public MoveTo {
public:
    static MoveBy* create(float duration, const Point& by);
    static MoveBy* create(float duration, float x, float y) { return create(duration, Point{x, y}); }
    void startWithTarget(Node* target) override;

private:
    Point by_;
};

class DelayTime : public IntervalAction {
public:
    static DelayTime* create(float duration);
};

// Calls a function once, when it first runs; it takes no time. At the end
// of a sequence it is a call after a delay:
//   node:runAction(Sequence:create(DelayTime:create(2), CallFunc:create(fn)))
class CallFunc : public IntervalAction {
public:
    using Function = std::function<void(Node* target)>;
    static CallFunc* create(Function fn);
    void startWithTarget(Node* target) override;
    void update(float t) override;

private:
    Function fn_;
    bool called_ = false;
};

// Runs a, then b; its duration is the sum. Sequences nest at most
// kMaxNesting levels deep (update, stop and freeing recurse through them):
// create refuses a deeper one with a log line and returns null.
class Sequence : public IntervalAction {
public:
    static constexpr int kMaxNesting = 1000;
    static Sequence* create(IntervalAction* a, IntervalAction* b);
    ~Sequence() override;
    void startWithTarget(Node* target) override;
    void stop() override;
    void update(float t) override;
    int nesting() const override { return nesting_; }

private:
    int nesting_ = 2;
    IntervalAction* actions_[2] = {nullptr, nullptr};
    float split_ = 0;  // fraction of the duration that belongs to the first
    int last_ = -1;    // the part that ran last
};

class ActionManager {
public:
    static ActionManager& get();
    ~ActionManager();

    void addAction(Action* action, Node* target);
    void removeAction(Action* action);
    void removeAllActionsFromTarget(Node* target);
    size_t actionCount(const Node* target) const;
    // Advances every action by dt (the Actions phase of a frame).
    void update(float dt);

private:
    friend class Context;
    ActionManager() = default;
    struct Entry {
        Action* action;
        Node* target;
        bool removed;
    };
    void finish(Entry& e);
    std::vector<Entry> entries_;
};

}  // namespace eng
