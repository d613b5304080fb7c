// Reference-counted base object and the minimal node of the scene tree.
// Main thread only. An object starts with one reference held by its creator;
// autorelease hands that reference to the pool that the frame loop drains at
// the end of each frame.
#pragma once

#include <string>
#include <vector>

namespace eng {

class Object {
public:
    Object() = default;
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void retain() { ++refs_; }
    void release();             // deletes the object when the count reaches 0
    Object* autorelease();      // released once by the next pool drain
    int referenceCount() const { return refs_; }

    // Releases everything autoreleased since the last drain (frame loop).
    static void drainPool();

private:
    int refs_ = 1;
};

// Scene node: holds retained children. The widgets build on it later.
class Node : public Object {
public:
    Node() = default;
    ~Node() override;

    void addChild(Node* child);
    void removeChild(Node* child);
    void removeFromParent();
    Node* getParent() const { return parent_; }
    const std::vector<Node*>& getChildren() const { return children_; }

    void setTag(int tag) { tag_ = tag; }
    int getTag() const { return tag_; }

private:
    Node* parent_ = nullptr;
    std::vector<Node*> children_;
    int tag_ = -1;
};

}  // namespace eng
