// Targeted touch dispatch. Delegates register with a priority (a lower
// value goes first; equal priorities in registration order) and a swallow
// flag. On began each delegate in order may claim the touch (touchBegan
// returns true); a claiming delegate that swallows stops the walk. Moved,
// ended and cancelled go only to the delegates that claimed the touch.
// Delegates added during a dispatch first see the next event; a delegate
// removed during a dispatch gets nothing more. The dispatcher does not own
// its delegates: a delegate removes itself before it dies. At most
// kMaxTouches touches are live (a phone has ten fingers): a began past that
// cancels the oldest live touch first, so touches that never end cost
// neither memory nor time. Main thread only.
#pragma once

#include <functional>
#include <vector>

#include "engine/core/Geometry.h"
#include "engine/core/Object.h"

namespace eng {

class Context;

// One finger (or the mouse). Locations are in design points (origin bottom
// left); view locations in pixels of the surface (origin top left).
class Touch : public Object {
public:
    int getId() const { return id_; }
    Point getLocation() const { return location_; }
    Point getPreviousLocation() const { return previous_; }
    Point getLocationInView() const { return viewLocation_; }
    Point getStartLocationInView() const { return startView_; }

private:
    friend class TouchDispatcher;
    int id_ = 0;
    Point location_, previous_, viewLocation_, startView_;
};

class TouchDelegate {
public:
    virtual ~TouchDelegate();
    virtual bool touchBegan(Touch* touch) = 0;
    virtual void touchMoved(Touch*) {}
    virtual void touchEnded(Touch*) {}
    virtual void touchCancelled(Touch*) {}
};

class TouchDispatcher {
public:
    enum Phase { Began, Moved, Ended, Cancelled };
    static TouchDispatcher& get();
    ~TouchDispatcher();

    // Registering a registered delegate again changes its priority and
    // swallow flag (it keeps its place among equals).
    void addDelegate(TouchDelegate* delegate, int priority, bool swallows);
    void removeDelegate(TouchDelegate* delegate);
    bool hasDelegate(const TouchDelegate* delegate) const;
    size_t delegateCount() const;

    // Delivers one touch phase at `viewLocation` (surface pixels, origin top
    // left), converted to design points through the view's fit policy.
    void dispatch(Phase phase, Point viewLocation, int touchId = 0);

    static constexpr size_t kMaxTouches = 10;
    size_t activeTouches() const { return touches_.size(); }

private:
    friend class Context;
    TouchDispatcher() = default;
    struct Handler {
        TouchDelegate* delegate;
        int priority;
        bool swallows;
        unsigned order;
        bool removed;
        std::vector<int> claimed;  // touch ids this delegate claimed
    };
    Handler* find(const TouchDelegate* d);
    std::vector<Handler> handlers_;  // sorted by (priority, order)
    std::vector<Touch*> touches_;    // live touches (retained), oldest first; at most kMaxTouches
    unsigned nextOrder_ = 1;
    int dispatching_ = 0;
};

// A listener of every touch, for a node that follows the finger (a list
// that scrolls, a card that is dragged): `handler(phase, touch)` gets each
// touch that begins while the listener is attached, in the dispatcher's
// order, and claims it by answering true at Began (swallowing it when
// `swallows`); the claimed touch's Moved, Ended or Cancelled then reach it.
// The answer of the other phases is not read. The node it belongs to
// attaches it while it runs. The handler may drop the listener while it
// runs (it is called through a copy).
class TouchListener : public TouchDelegate {
public:
    using Handler = std::function<bool(TouchDispatcher::Phase phase, Touch* touch)>;
    TouchListener(Handler handler, int priority, bool swallows)
        : handler_(std::move(handler)), priority_(priority), swallows_(swallows) {}
    void attach() { TouchDispatcher::get().addDelegate(this, priority_, swallows_); }
    void detach() { TouchDispatcher::get().removeDelegate(this); }
    int priority() const { return priority_; }
    bool swallows() const { return swallows_; }

    bool touchBegan(Touch* touch) override { return call(TouchDispatcher::Began, touch); }
    void touchMoved(Touch* touch) override { call(TouchDispatcher::Moved, touch); }
    void touchEnded(Touch* touch) override { call(TouchDispatcher::Ended, touch); }
    void touchCancelled(Touch* touch) override { call(TouchDispatcher::Cancelled, touch); }

private:
    bool call(TouchDispatcher::Phase phase, Touch* touch) {
        Handler handler = handler_;  // `this` may end inside the call
        return handler && handler(phase, touch);
    }
    Handler handler_;
    int priority_;
    bool swallows_;
};

}  // namespace eng
