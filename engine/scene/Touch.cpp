/*
 * Routes each touch phase to the delegates that claimed the touch when it began. dispatch() finds
 * or makes the Touch, walks the handlers in order and notes claims per handler, which later phases
 * consult. Delegates may call back into the dispatcher, so during a walk a removed handler is just
 * marked, and the outermost dispatch erases it at its end.
 */
#include "engine/scene/Touch.h"

#include <algorithm>

#include "engine/core/Context.h"
#include "engine/core/Log.h"
#include "engine/render/View.h"

namespace eng {

TouchDelegate::~TouchDelegate() {
    // The derived part is already destroyed here; this keeps a dangling pointer out of the handler
    // list. Without a dispatcher there is nothing to leave.
    if (TouchDispatcher* d = Context::current().findService<TouchDispatcher>()) d->removeDelegate(this);
}

TouchDispatcher& TouchDispatcher::get() { return Context::current().service<TouchDispatcher>(); }

TouchDispatcher::~TouchDispatcher() {
    for (Touch* t : touches_) t->release();
}

TouchDispatcher::Handler* TouchDispatcher::find(const TouchDelegate* d) {
    // Marked handlers are skipped, so a delegate removed and added again within one walk gets a
    // new entry with a new order and no claims.
    for (Handler& h : handlers_)
        if (h.delegate == d && !h.removed) return &h;
    return nullptr;
}

void TouchDispatcher::addDelegate(TouchDelegate* delegate, int priority, bool swallows) {
    if (!delegate) return;
    if (Handler* h = find(delegate)) {
        // Order and claims stay as they are, so touches in progress go on reaching this delegate.
        h->priority = priority;
        h->swallows = swallows;
    } else {
        handlers_.push_back(Handler{delegate, priority, swallows, nextOrder_++, false, {}});
    }
    // Sorting during a walk is allowed because dispatch() remembers order numbers, not positions.
    std::stable_sort(handlers_.begin(), handlers_.end(), [](const Handler& a, const Handler& b) {
        return a.priority != b.priority ? a.priority < b.priority : a.order < b.order;
    });
}

void TouchDispatcher::removeDelegate(TouchDelegate* delegate) {
    for (Handler& h : handlers_)
        if (h.delegate == delegate) h.removed = true;
    if (dispatching_ == 0)
        handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(), [](const Handler& h) { return h.removed; }),
                        handlers_.end());
}

bool TouchDispatcher::hasDelegate(const TouchDelegate* delegate) const {
    for (const Handler& h : handlers_)
        if (h.delegate == delegate && !h.removed) return true;
    return false;
}

size_t TouchDispatcher::delegateCount() const {
    size_t n = 0;
    for (const Handler& h : handlers_)
        if (!h.removed) ++n;
    return n;
}

void TouchDispatcher::dispatch(Phase phase, Point viewLocation, int touchId) {
    Point gl = viewLocation;
    if (View* view = View::shared()) gl = view->viewToPoints(viewLocation);

    Touch* touch = nullptr;
    for (Touch* t : touches_)
        if (t->id_ == touchId) touch = t;
    if (phase == Began) {
        if (touch) {
            // A second began for a live id: the old touch is cancelled first.
            dispatch(Cancelled, touch->viewLocation_, touchId);
            touch = nullptr;
        }
        if (touches_.size() >= kMaxTouches) {
            // Touches whose end never came (a lost event, a hostile
            // script's ids): the oldest makes room.
            Touch* oldest = touches_.front();
            logWarning("TouchDispatcher: more than %zu touches at once; touch %d cancelled", kMaxTouches, oldest->id_);
            // The nested dispatch takes the oldest out of touches_: with ten live, nine remain and
            // the new touch is the tenth.
            dispatch(Cancelled, oldest->viewLocation_, oldest->id_);
        }
        touch = new Touch();
        touch->id_ = touchId;
        touch->previous_ = touch->location_ = gl;
        touch->viewLocation_ = touch->startView_ = viewLocation;
        touches_.push_back(touch);
    } else {
        if (!touch) return;  // no began for it: nobody claimed it
        touch->previous_ = touch->location_;
        touch->location_ = gl;
        touch->viewLocation_ = viewLocation;
    }
    // This call's own reference: a callback may dispatch the end of this same touch, which drops
    // the list's reference while the walk still uses it.
    touch->retain();

    // Walk a snapshot of the order; look each delegate up again before
    // calling it, so removals during the walk take effect at once.
    std::vector<unsigned> order;
    for (const Handler& h : handlers_)
        if (!h.removed) order.push_back(h.order);
    ++dispatching_;
    for (unsigned o : order) {
        auto it = std::find_if(handlers_.begin(), handlers_.end(),
                               [o](const Handler& h) { return h.order == o && !h.removed; });
        if (it == handlers_.end()) continue;
        // Copied out because the callbacks may add or remove handlers, which can move the vector's
        // elements; the iterator must not be used after them.
        TouchDelegate* d = it->delegate;
        bool swallows = it->swallows;
        if (phase == Began) {
            if (!d->touchBegan(touch)) continue;
            // Looked up again, since the delegate may have removed itself in touchBegan. Its
            // swallow flag still counts then.
            Handler* h = find(d);
            if (h) h->claimed.push_back(touchId);
            if (swallows) break;
        } else {
            auto claim = std::find(it->claimed.begin(), it->claimed.end(), touchId);
            if (claim == it->claimed.end()) continue;
            // Dropped before the callback, which may invalidate both iterators. Moved keeps the
            // claim for the phases to come.
            if (phase != Moved) it->claimed.erase(claim);
            if (phase == Moved)
                d->touchMoved(touch);
            else if (phase == Ended)
                d->touchEnded(touch);
            else
                d->touchCancelled(touch);
            if (swallows) break;
        }
    }
    --dispatching_;
    if (dispatching_ == 0)
        handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(), [](const Handler& h) { return h.removed; }),
                        handlers_.end());

    if (phase == Ended || phase == Cancelled) {
        // Done after the walk, so activeTouches() still counts this touch during its last
        // callbacks.
        touches_.erase(std::remove(touches_.begin(), touches_.end(), touch), touches_.end());
        touch->release();  // the list's reference
    }
    touch->release();
}

}  // namespace eng
