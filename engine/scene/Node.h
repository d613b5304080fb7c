// The scene tree. A node has a position in its parent's space, an anchor
// point (a fraction of its content size that sits at the position), a
// content size, scale x/y (negative mirrors), a rotation (degrees,
// counter-clockwise), a z-order among its siblings (equal z keep the order
// they were added in), visibility, a tag and retained children. Each frame
// the running scene is visited: a node pushes its transform, visits its
// children of negative z, draws itself, then the others; a subtree where
// nothing changed since the last frame queues what it queued then instead
// (see visit).
//
// A tree is at most kMaxDepth levels deep (a node without a parent is
// level 1), so the walks that recurse (drawing, entering, leaving, freeing)
// stay well inside the stack: addChild refuses, with a log line, a child
// whose subtree would reach past that.
//
// Reference counted (Object): a parent holds one reference to each child
// and hands it to the frame's pool on removal, so a removed node lives at
// least to the end of the frame; create() functions return autoreleased
// nodes. Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "engine/core/Geometry.h"
#include "engine/render/Matrix.h"
#include "engine/render/QuadRecording.h"
#include "engine/core/Object.h"
#include "engine/scene/Touch.h"

namespace eng {

class Action;
class Renderer;

class Node : public Object {
public:
    static Node* create();  // autoreleased
    Node() = default;
    ~Node() override;

    static constexpr int kMaxDepth = 1000;

    // Tree. addChild retains; a child that has a parent is moved.
    void addChild(Node* child);
    void addChild(Node* child, int z);
    void addChild(Node* child, int z, int tag);
    void removeChild(Node* child);
    void removeFromParent();
    void removeAllChildren();
    Node* getParent() const { return parent_; }
    const std::vector<Node*>& getChildren() const { return children_; }
    Node* getChildByTag(int tag) const;
    void setTag(int tag) { tag_ = tag; }
    int getTag() const { return tag_; }

    // Geometry.
    void setPosition(float x, float y) { setPosition(Point{x, y}); }
    void setPosition(const Point& p) {
        position_ = p;
        moved();
    }
    const Point& getPosition() const { return position_; }
    void setAnchorPoint(float x, float y) {
        anchor_ = Point{x, y};
        moved();
    }
    const Point& getAnchorPoint() const { return anchor_; }
    virtual void setContentSize(const Size& s) {
        size_ = s;
        moved();
    }
    void setContentSize(float width, float height) { setContentSize(Size{width, height}); }
    const Size& getContentSize() const { return size_; }
    void setScale(float s) {
        scaleX_ = scaleY_ = s;
        moved();
    }
    void setScaleX(float s) {
        scaleX_ = s;
        moved();
    }
    void setScaleY(float s) {
        scaleY_ = s;
        moved();
    }
    float getScaleX() const { return scaleX_; }
    float getScaleY() const { return scaleY_; }
    void setRotation(float degrees) {
        rotation_ = degrees;
        moved();
    }
    float getRotation() const { return rotation_; }
    void setVisible(bool v) {
        visible_ = v;
        treeChanged(true);
    }
    bool isVisible() const { return visible_; }
    void setZOrder(int z);
    int getZOrder() const { return z_; }

    // Transforms: node -> parent, node -> world (the scene's space, design
    // points), and conversions of points. The node -> parent transform is
    // kept until the node's geometry changes.
    const Mat4& nodeToParentTransform() const;
    Mat4 nodeToWorldTransform() const;
    Point convertToWorldSpace(const Point& nodePoint) const;
    Point convertToNodeSpace(const Point& worldPoint) const;
    // The node's rectangle (0, 0, content size) in its parent's space.
    Rect boundingBox() const;

    // Running: a node is running while it is in the running scene.
    bool isRunning() const { return running_; }
    virtual void onEnter();
    virtual void onExit();

    // Per frame. A node with children that did not itself change since its
    // last visit records what its subtree queues, and replays that while
    // its model-view's stamp stays and every node in it is replaySafe():
    // whole while nothing in it changes, around the children that changed
    // (walked again) when a few did; each change marks it (treeChanged()).
    virtual void visit(Renderer& renderer);
    virtual void draw(Renderer& renderer);

    // A listener of every touch while the node runs (see TouchListener):
    // one per node, replaced by the next; an empty handler removes it.
    void setTouchListener(TouchListener::Handler handler, int priority = 0, bool swallows = true);
    bool hasTouchListener() const { return touch_ != nullptr; }
    // Whether the design point `worldPoint` lies in the node's rectangle
    // (0, 0, content size) as it is drawn (its ancestors' transforms too).
    bool containsWorldPoint(const Point& worldPoint) const;

    // Actions run by the context's action manager, with this node as target.
    Action* runAction(Action* action);
    void stopAllActions();
    size_t runningActions() const;

protected:
    void sortChildren() {
        if (!childrenSorted_) sortChildrenNow();
    }
    // Pushes the renderer's model-view times this node's transform. The
    // product is kept with the stamp of the model-view it was made under,
    // and made again only when that stamp or the node's geometry changed:
    // a still tree costs no trigonometry and no products per frame.
    void pushTransform(Renderer& renderer);
    // What the node draws, or how, changed: the node and each ancestor
    // replay nothing they recorded before as it was (see visit). `nodes`:
    // which nodes are drawn changed (children, visibility, a program), so
    // the ancestors try recording again where a node of its own drawing
    // had stopped them.
    void treeChanged(bool nodes = false);
    // Whether the quads the node's visit queued, recorded, stand for the
    // visit while nothing in its subtree changes (its class's visit and
    // draw do nothing else, and tell of each change by treeChanged()).
    // True for exactly Node; a subclass answers for its own class alone,
    // so that a subclass of it that draws in a way of its own is not
    // replayed unless it says so.
    virtual bool replaySafe(const Renderer& renderer) const;

private:
    // The exact height of the subtree under `root`, refreshing height_ of
    // every node in it; walks without recursion.
    static int measureHeight(Node* root);
    void moved() {
        localDirty_ = drawnDirty_ = true;
        treeChanged();
    }
    void sortChildrenNow();
    // The walk of a visit that does not replay: children below zero, the
    // node, the others; recorded when the subtree did not change since the
    // last visit.
    void visitTree(Renderer& renderer);
    // The visit of a node that recorded its subtree when only some of its
    // children changed since: the recording is queued around them, they
    // are visited, and what they queued is put into the recording in their
    // place where it has the same shape (otherwise the recording is let go).
    void replayChanged(Renderer& renderer);
    // What a frame's walk reads of every node first, together: the walk of
    // a still tree touches few cache lines per node.
    std::vector<Node*> children_;
    unsigned long long parentStamp_ = 0, drawnStamp_ = 0;
    int z_ = 0;
    bool visible_ = true;
    bool childrenSorted_ = true;
    bool drawnDirty_ = true;
    // Something in the subtree changed since its last walk began.
    bool treeDirty_ = true;
    Node* parent_ = nullptr;
    // What the subtree queued the last time it was walked still, queued
    // again while nothing in it changes and the model-view's stamp stays.
    std::unique_ptr<QuadRecording> replay_;
    // The last recording did not stand for the walk (a node of its own
    // drawing in the subtree): none is tried again until the nodes drawn
    // change.
    bool replayRefused_ = false;
    // The node itself changed since its last walk began (its own look or
    // geometry, its children or their order): its recording is not patched.
    bool ownChanged_ = true;
    // In the parent's changedChildren_.
    bool listed_ = false;
    // Which part of the parent's recording the node's visit made.
    unsigned slot_ = 0;
    // Children that changed since the last walk (each once), up to a
    // quarter of them: past that the node is walked whole.
    std::vector<Node*> changedChildren_;
    mutable bool localDirty_ = true;
    bool running_ = false;
    std::unique_ptr<TouchListener> touch_;
    // Levels below this node; an upper bound once descendants were removed.
    int height_ = 0;
    unsigned arrival_ = 0;
    int tag_ = -1;
    Point position_;
    Point anchor_;
    Size size_;
    float scaleX_ = 1, scaleY_ = 1, rotation_ = 0;
    mutable Mat4 local_;
    Mat4 drawn_;  // the model-view this node pushed last
};

}  // namespace eng
