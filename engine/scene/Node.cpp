#include "engine/scene/Node.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "engine/scene/Action.h"
#include "engine/core/Log.h"
#include "engine/render/Renderer.h"

namespace eng {
namespace {

// Gives each added child a growing number, which decides the order among equal z.
unsigned nextArrival = 1;

}  // namespace

Node* Node::create() {
    return make<Node>().autorelease();
}

Node::~Node() {
    for (Node* child : children_) {
        // A child that others still hold outlives this node, so its parent pointer must not
        // dangle.
        child->parent_ = nullptr;
        child->release();
    }
}

void Node::addChild(Node* child) { addChild(child, child ? child->z_ : 0); }

void Node::addChild(Node* child, int z, int tag) {
    addChild(child, z);
    // The tag is set only if the child really is here now, as the call above may have refused it.
    if (child && child->parent_ == this) child->tag_ = tag;
}

void Node::addChild(Node* child, int z) {
    if (!child || child == this) {
        ENG_ASSERT(false, "Node::addChild: null child or the node itself");
        return;
    }
    int depth = 1;  // this node's level
    for (Node* p = parent_; p; p = p->parent_, ++depth)
        if (p == child) {
            ENG_ASSERT(false, "Node::addChild: a node cannot become its own descendant");
            return;
        }
    if (child->parent_ == this) {
        child->setZOrder(z);
        return;
    }
    if (depth + 1 + child->height_ > kMaxDepth && depth + 1 + measureHeight(child) > kMaxDepth) {
        logWarning("Node::addChild: the tree would be more than %d levels deep; the child is not added", kMaxDepth);
        return;
    }
    Ref<Node> hold(child);  // alive across the removal from the old parent
    child->retain();        // this parent's reference
    if (child->parent_) child->parent_->removeChild(child);
    child->parent_ = this;
    child->z_ = z;
    child->arrival_ = nextArrival++;
    children_.push_back(child);
    childrenSorted_ = false;
    treeChanged(true);
    int h = child->height_ + 1;
    for (Node* p = this; p && p->height_ < h; p = p->parent_, ++h) p->height_ = h;
    if (running_) child->onEnter();
}

int Node::measureHeight(Node* root) {
    // Post-order over an explicit stack: a node's height is known once all
    // of its children were measured.
    struct Frame {
        Node* node;
        size_t next;
        int height;
    };
    std::vector<Frame> stack{Frame{root, 0, 0}};
    while (true) {
        // Fetched anew on each turn, because push_back may move the frames.
        Frame& top = stack.back();
        if (top.next < top.node->children_.size()) {
            Node* c = top.node->children_[top.next++];
            stack.push_back(Frame{c, 0, 0});
            continue;
        }
        top.node->height_ = top.height;
        int h = top.height;
        stack.pop_back();
        if (stack.empty()) return h;
        stack.back().height = std::max(stack.back().height, h + 1);
    }
}

void Node::removeChild(Node* child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return;
    if (child->running_) child->onExit();
    children_.erase(it);
    child->parent_ = nullptr;
    child->listed_ = false;  // this node's list is dropped unread: it changed itself
    treeChanged(true);
    // The parent's reference goes to the frame's pool: a node taken out can
    // be added elsewhere in the same handler, and a caller up the stack that
    // still uses it finds it alive.
    child->autorelease();
}

void Node::removeFromParent() {
    if (parent_) parent_->removeChild(this);
}

void Node::removeAllChildren() {
    while (!children_.empty()) removeChild(children_.back());
}

Node* Node::getChildByTag(int tag) const {
    // Looks at direct children only; with equal tags the first in the current list order wins.
    for (Node* c : children_)
        if (c->tag_ == tag) return c;
    return nullptr;
}

void Node::setZOrder(int z) {
    z_ = z;
    if (parent_) {
        parent_->childrenSorted_ = false;
        parent_->ownChanged_ = true;  // the order of its parts changes
    }
    treeChanged();
}

void Node::treeChanged(bool nodes) {
    ownChanged_ = true;
    for (Node* n = this; n; n = n->parent_) {
        n->treeDirty_ = true;
        if (nodes) n->replayRefused_ = false;
        Node* p = n->parent_;
        if (!p || n->listed_) continue;
        if (p->changedChildren_.size() >= p->children_.size() / 4 + 4) {
            p->ownChanged_ = true;  // so many: walked whole
            continue;
        }
        n->listed_ = true;
        p->changedChildren_.push_back(n);
    }
}

void Node::sortChildrenNow() {
    std::stable_sort(children_.begin(), children_.end(), [](const Node* a, const Node* b) {
        return a->z_ != b->z_ ? a->z_ < b->z_ : a->arrival_ < b->arrival_;
    });
    childrenSorted_ = true;
}

const Mat4& Node::nodeToParentTransform() const {
    if (!localDirty_) return local_;
    localDirty_ = false;
    float rad = rotation_ * 3.14159265358979f / 180.0f;
    float c = std::cos(rad), s = std::sin(rad);
    // T(position) * R * S * T(-anchor in points)
    float a = c * scaleX_, b = s * scaleX_, cc = -s * scaleY_, d = c * scaleY_;
    float ax = anchor_.x * size_.width, ay = anchor_.y * size_.height;
    local_ = Mat4::affine(a, b, cc, d, position_.x - (a * ax + cc * ay), position_.y - (b * ax + d * ay));
    return local_;
}

Mat4 Node::nodeToWorldTransform() const {
    Mat4 t = nodeToParentTransform();
    // Each parent multiplies from the left, so a point goes through the node's own transform first
    // and the root's last.
    for (const Node* p = parent_; p; p = p->parent_) t = p->nodeToParentTransform() * t;
    return t;
}

Point Node::convertToWorldSpace(const Point& p) const { return nodeToWorldTransform().apply(p); }

Point Node::convertToNodeSpace(const Point& p) const { return nodeToWorldTransform().affineInverse().apply(p); }

Rect Node::boundingBox() const {
    const Mat4& t = nodeToParentTransform();
    Point corners[4] = {t.apply(Point{0, 0}), t.apply(Point{size_.width, 0}), t.apply(Point{0, size_.height}),
                        t.apply(Point{size_.width, size_.height})};
    float minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
    for (const Point& c : corners) {
        minX = std::min(minX, c.x);
        maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y);
        maxY = std::max(maxY, c.y);
    }
    return Rect(minX, minY, maxX - minX, maxY - minY);
}

void Node::setTouchListener(TouchListener::Handler handler, int priority, bool swallows) {
    // The old listener may be the one calling: it calls through a copy of
    // its handler and touches nothing of itself after, so it may end here.
    std::unique_ptr<TouchListener> old = std::move(touch_);
    if (old && running_) old->detach();
    if (handler) {
        touch_.reset(new TouchListener(std::move(handler), priority, swallows));
        if (running_) touch_->attach();
    }
}

bool Node::containsWorldPoint(const Point& worldPoint) const {
    const Point p = convertToNodeSpace(worldPoint);
    return p.x >= 0 && p.y >= 0 && p.x <= size_.width && p.y <= size_.height;
}

void Node::onEnter() {
    running_ = true;
    if (touch_) touch_->attach();
    // Held: a child's onEnter may run handlers that remove its siblings.
    std::vector<Ref<Node>> children(children_.begin(), children_.end());
    for (const Ref<Node>& c : children)
        if (c->parent_ == this && !c->running_) c->onEnter();
}

void Node::onExit() {
    running_ = false;
    if (touch_) touch_->detach();
    std::vector<Ref<Node>> children(children_.begin(), children_.end());
    for (const Ref<Node>& c : children)
        if (c->running_) c->onExit();
}

void Node::visit(Renderer& renderer) {
    if (!visible_) return;
    sortChildren();
    pushTransform(renderer);
    if (children_.empty())
        draw(renderer);  // a leaf's own caches (a sprite's corners) serve it
    else if (!replay_ || replay_->stamp != drawnStamp_ || replay_->generation != renderer.contextGeneration())
        visitTree(renderer);
    else if (!treeDirty_)
        renderer.replay(*replay_);
    else if (!ownChanged_ && !renderer.recording() && replay_->marks.size() == children_.size() + 1)
        replayChanged(renderer);
    else
        visitTree(renderer);
    renderer.popMatrix();
}

void Node::visitTree(Renderer& renderer) {
    // A subtree is recorded (the outermost one when several are) unless
    // the node itself changed since its last walk: the visits after it
    // queue the same quads at the cost of a copy, and walk only the
    // children that changed. Cleared before the walk, so that a change made
    // during it (a node drawing in a way of its own) counts.
    const bool record = !ownChanged_ && !replayRefused_ && !renderer.recording() && replaySafe(renderer);
    treeDirty_ = ownChanged_ = false;
    changedChildren_.clear();  // each child's listed_ is cleared as it is visited
    if (record) {
        if (!replay_) replay_.reset(new QuadRecording());
        renderer.beginRecording(*replay_);
        replay_->marks.clear();
    } else {
        replay_.reset();
    }
    unsigned item = 0;
    auto visitChild = [&](Node* child) {
        if (child->listed_) child->listed_ = false;  // a write to every child would cost its cache line
        // Whichever recording is being made (this node's or an ancestor's).
        if (renderer.recording() && !child->replaySafe(renderer)) renderer.spoilRecording();
        if (record) child->slot_ = item++;
        child->visit(renderer);
        if (record) replay_->marks.push_back(renderer.recordedVertices());
    };
    size_t i = 0;
    for (; i < children_.size() && children_[i]->z_ < 0; ++i) visitChild(children_[i]);
    draw(renderer);
    if (record) {
        replay_->marks.push_back(renderer.recordedVertices());
        ++item;
    }
    for (; i < children_.size(); ++i) visitChild(children_[i]);
    if (record) {
        if (renderer.endRecording() && !treeDirty_) {
            replay_->stamp = drawnStamp_;
        } else {
            replay_.reset();
            replayRefused_ = !treeDirty_;
        }
    }
}

void Node::replayChanged(Renderer& renderer) {
    treeDirty_ = false;
    // A child that draws in a way of its own is visited outside a
    // recording, so a node below it may come here while this call runs: the
    // slots' room is borrowed (a nested call gets none) and given back. The
    // part can be shared: each recording into it ends before the next child
    // is visited.
    static std::vector<unsigned> spareSlots;
    static QuadRecording part;
    std::vector<unsigned> slots;
    slots.swap(spareSlots);
    slots.clear();
    for (Node* c : changedChildren_) {
        c->listed_ = false;
        slots.push_back(c->slot_);
    }
    changedChildren_.clear();
    std::sort(slots.begin(), slots.end());
    slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
    QuadRecording& recorded = *replay_;
    // The node's own part lies between its children below zero and the others.
    bool keep = true;
    size_t from = 0, below = 0;
    while (below < children_.size() && children_[below]->z_ < 0) ++below;
    for (unsigned s : slots) {
        if (s == below || s > children_.size()) {  // its own part: not a child's
            keep = false;
            continue;
        }
        Node* child = children_[s < below ? s : s - 1];
        const size_t start = s ? recorded.marks[s - 1] : 0, end = recorded.marks[s];
        renderer.replayRange(recorded, from, start);
        from = end;
        if (!child->replaySafe(renderer)) {
            keep = false;
            child->visit(renderer);
            continue;
        }
        renderer.beginRecording(part);
        child->visit(renderer);
        if (!renderer.endRecording() || !recorded.patch(start, end, part)) keep = false;
    }
    renderer.replayRange(recorded, from, recorded.vertices.size());
    if (!keep || ownChanged_) replay_.reset();
    spareSlots.swap(slots);
}

bool Node::replaySafe(const Renderer&) const { return typeid(*this) == typeid(Node); }

void Node::pushTransform(Renderer& renderer) {
    const unsigned long long parent = renderer.modelViewStamp();
    if (drawnDirty_ || parent != parentStamp_) {
        drawn_ = renderer.modelView() * nodeToParentTransform();
        parentStamp_ = parent;
        drawnStamp_ = renderer.newStamp();
        drawnDirty_ = false;
    }
    renderer.pushMatrix(drawn_, drawnStamp_);
}

void Node::draw(Renderer&) {}

Action* Node::runAction(Action* action) {
    if (!action) return nullptr;
    // The manager retains this node too, so it stays alive while the action runs.
    ActionManager::get().addAction(action, this);
    return action;
}

void Node::stopAllActions() { ActionManager::get().removeAllActionsFromTarget(this); }

size_t Node::runningActions() const { return ActionManager::get().actionCount(this); }

}  // namespace eng
