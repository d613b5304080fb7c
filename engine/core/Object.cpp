#include "Object.h"

#include <algorithm>

#include "Context.h"
#include "Log.h"

namespace eng {
namespace {

std::vector<Object*>& pool() { return Context::current().autoreleasePool(); }

}  // namespace

void Object::release() {
    if (refs_ <= 0) {
        ENG_ASSERT(false, "Object::release on an object without references");
        return;
    }
    if (--refs_ == 0) delete this;
}

Object* Object::autorelease() {
    pool().push_back(this);
    return this;
}

void Object::drainPool() {
    // Objects released here may autorelease others; those wait for the next
    // drain so one drain always ends.
    std::vector<Object*> batch;
    batch.swap(pool());
    for (Object* o : batch) o->release();
}

Node::~Node() {
    for (Node* child : children_) {
        child->parent_ = nullptr;
        child->release();
    }
}

void Node::addChild(Node* child) {
    if (!child || child == this) {
        ENG_ASSERT(false, "Node::addChild: null child or the node itself");
        return;
    }
    if (child->parent_ == this) return;
    child->retain();  // before removal from the old parent so it stays alive
    if (child->parent_) child->parent_->removeChild(child);
    child->parent_ = this;
    children_.push_back(child);
}

void Node::removeChild(Node* child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return;
    children_.erase(it);
    child->parent_ = nullptr;
    child->release();
}

void Node::removeFromParent() {
    if (parent_) parent_->removeChild(this);
}

}  // namespace eng
