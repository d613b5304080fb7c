/*
 * Runs timed changes on nodes. ActionManager::update steps the running actions, step turns elapsed
 * time into a t from 0 to 1, and the virtual update(t) applies it to the target or, in a Sequence,
 * hands it on to one of two parts. startWithTarget has to come before the first step, because it
 * resets the progress and reads the start position. Callbacks may re-enter the manager, so a
 * removal only marks its entry and the next update erases it.
 */
#include "engine/scene/Action.h"

#include <algorithm>

#include "engine/scene/Node.h"
#include "engine/core/Context.h"
#include "engine/core/Log.h"

namespace eng {

bool IntervalAction::initWithDuration(float duration) {
    // A zero (or negative, or NaN) duration would divide by zero: such an
    // action ends at its first step.
    duration_ = duration > 1e-6f ? (duration < kMaxDuration ? duration : kMaxDuration) : 1e-6f;
    elapsed_ = 0;
    return true;
}

void IntervalAction::startWithTarget(Node* target) {
    Action::startWithTarget(target);
    elapsed_ = 0;
    firstTick_ = true;
}

// The first step after a start ignores dt and shows t = 0. With a duration of 1 and frames of 0.4,
// t is 0, 0.4, 0.8 and then 1, cut from 1.2.
void IntervalAction::step(float dt) {
    if (firstTick_) {
        firstTick_ = false;
        elapsed_ = 0;
    } else {
        elapsed_ += dt;
    }
    float t = elapsed_ / duration_;
    update(t < 0 ? 0 : (t > 1 ? 1 : t));
}

MoveTo* MoveTo::create(float duration, const Point& to) {
    Ref<MoveTo> a = make<MoveTo>();
    a->initWithDuration(duration);
    a->end_ = to;
    return a.autorelease();
}

// The start is read here and not in create, so the move begins where the node stands when its turn
// comes, for instance after the first part of a Sequence.
void MoveTo::startWithTarget(Node* target) {
    IntervalAction::startWithTarget(target);
    start_ = target->getPosition();
    delta_ = end_ - start_;
}

void MoveTo::update(float t) {
    if (target_) target_->setPosition(start_ + delta_ * t);
}

MoveBy* MoveBy::create(float duration, const Point& by) {
    Ref<MoveBy> a = make<MoveBy>();
    a->initWithDuration(duration);
    a->by_ = by;
    return a.autorelease();
}

// Skips MoveTo's own start, which would derive delta_ from an end_ not yet known here. The
// inherited update does the rest: from x = 10 by 5, t = 0.5 gives 12.5.
void MoveBy::startWithTarget(Node* target) {
    IntervalAction::startWithTarget(target);
    start_ = target->getPosition();
    delta_ = by_;
    end_ = start_ + by_;
}

DelayTime* DelayTime::create(float duration) {
    Ref<DelayTime> a = make<DelayTime>();
    a->initWithDuration(duration);
    return a.autorelease();
}

CallFunc* CallFunc::create(Function fn) {
    Ref<CallFunc> a = make<CallFunc>();
    a->initWithDuration(0);
    a->fn_ = std::move(fn);
    return a.autorelease();
}

void CallFunc::startWithTarget(Node* target) {
    IntervalAction::startWithTarget(target);
    called_ = false;
}

void CallFunc::update(float) {
    if (called_) return;
    // Set before the call, so neither an update reached from inside fn_ nor the next step calls it
    // again.
    called_ = true;
    Function fn = fn_;  // the call may stop this action
    if (fn) fn(target_);
}

Sequence* Sequence::create(IntervalAction* a, IntervalAction* b) {
    if (!a || !b) return nullptr;
    const int nesting = std::max(a->nesting(), b->nesting()) + 1;
    if (nesting > kMaxNesting) {
        logWarning("Sequence::create: more than %d sequences inside each other; refused", kMaxNesting);
        return nullptr;
    }
    Sequence* s = new Sequence();
    s->nesting_ = nesting;
    s->initWithDuration(a->getDuration() + b->getDuration());
    s->actions_[0] = a;
    s->actions_[1] = b;
    a->retain();
    b->retain();
    // Parts of 1 and 3 seconds give 0.25.
    s->split_ = a->getDuration() / s->duration_;
    s->autorelease();
    return s;
}

Sequence::~Sequence() {
    for (IntervalAction* a : actions_)
        if (a) a->release();
}

void Sequence::startWithTarget(Node* target) {
    IntervalAction::startWithTarget(target);
    last_ = -1;
}

void Sequence::stop() {
    // A part without a target was already stopped, as the second is at t = 1, and is not stopped
    // twice.
    if (last_ >= 0 && actions_[last_]->getTarget()) actions_[last_]->stop();
    IntervalAction::stop();
}

void Sequence::update(float t) {
    // Each part sees its own t; the first is finished (update(1)) before the
    // second starts, also when one frame jumps over the boundary.
    int part = t < split_ ? 0 : 1;
    // With split_ = 0.25, t = 0.5 gives the second part 0.25 / 0.75 = 1/3. split_ rounds to 1 when
    // the second part is tiny beside the first (100 s and 1e-6 s); it then gets 1 directly, not a
    // division by zero.
    float local = part == 0 ? (split_ > 0 ? t / split_ : 1) : (split_ < 1 ? (t - split_) / (1 - split_) : 1);
    if (part == 1 && last_ <= 0) {
        if (last_ == -1) {
            actions_[0]->startWithTarget(target_);
        }
        actions_[0]->update(1);
        actions_[0]->stop();
        last_ = 1;
        actions_[1]->startWithTarget(target_);
    } else if (part == 0 && last_ == -1) {
        actions_[0]->startWithTarget(target_);
        last_ = 0;
    }
    actions_[part]->update(local);
    if (t >= 1 && part == 1) actions_[1]->stop();
}

ActionManager& ActionManager::get() { return Context::current().service<ActionManager>(); }

ActionManager::~ActionManager() {
    std::vector<Entry> all;
    // Emptied first, so a release that leads back into the manager finds no entries.
    all.swap(entries_);
    for (Entry& e : all)
        if (!e.removed) {
            e.action->release();
            e.target->release();
        }
}

void ActionManager::addAction(Action* action, Node* target) {
    if (!action || !target) return;
    for (const Entry& e : entries_)
        if (e.action == action && !e.removed) {
            ENG_ASSERT(false, "ActionManager: the action already runs");
            return;
        }
    action->retain();
    target->retain();
    entries_.push_back(Entry{action, target, false});
    action->startWithTarget(target);
}

void ActionManager::finish(Entry& e) {
    if (e.removed) return;
    e.removed = true;
    if (e.action->getTarget()) e.action->stop();
    // Released after the entry is marked: releasing may delete the target,
    // whose destructor may reach the manager.
    Action* a = e.action;
    Node* t = e.target;
    a->release();
    t->release();
}

void ActionManager::removeAction(Action* action) {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].action == action && !entries_[i].removed) {
            // finish gets a copy: its releases may run code that adds an action, and a growing
            // vector would invalidate a reference into it. The copy's mark is cleared, or finish
            // would return at once.
            Entry e = entries_[i];
            entries_[i].removed = true;
            e.removed = false;
            finish(e);
        }
}

void ActionManager::removeAllActionsFromTarget(Node* target) {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].target == target && !entries_[i].removed) {
            Entry e = entries_[i];
            entries_[i].removed = true;
            e.removed = false;
            finish(e);
        }
}

size_t ActionManager::actionCount(const Node* target) const {
    size_t n = 0;
    for (const Entry& e : entries_)
        if (e.target == target && !e.removed) ++n;
    return n;
}

void ActionManager::update(float dt) {
    // Actions may add or remove actions while they step: walk by index over
    // the entries present now; removals only mark.
    size_t count = entries_.size();
    for (size_t i = 0; i < count && i < entries_.size(); ++i) {
        if (entries_[i].removed) continue;
        Action* a = entries_[i].action;
        // Held through the step, since a callback may remove this action and drop the manager's
        // reference.
        a->retain();
        a->step(dt);
        if (i < entries_.size() && !entries_[i].removed && a->isDone()) {
            Entry e = entries_[i];
            entries_[i].removed = true;
            e.removed = false;
            finish(e);
        }
        a->release();
    }
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.removed; }),
                   entries_.end());
}

}  // namespace eng
