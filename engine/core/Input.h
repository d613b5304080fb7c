// Input as plain events queued for the frame: touches in view coordinates
// (pixels, origin top left), input-method text and keys. The window, the scripts
// (Engine.touch, Engine.insertText) and tests post them; the scene's Input
// phase takes them at the start of the next frame. One queue per engine
// context; main thread only.
#pragma once

#include <string>
#include <vector>

namespace eng {

class Context;

struct InputEvent {
    enum Kind { TouchBegan, TouchMoved, TouchEnded, TouchCancelled, InsertText, DeleteBackward, Key };
    Kind kind = TouchBegan;
    float x = 0, y = 0;  // touches: view coordinates
    int touchId = 0;
    std::string text;  // InsertText: UTF-8; Key: the key's name ("escape", "q", "left", "f1")
    bool pressed = false;  // Key: down (true) or up
    bool ctrl = false;     // Key: a Ctrl key was held
};

class InputQueue {
public:
    static InputQueue& get();
    void post(const InputEvent& event) { events_.push_back(event); }
    // Hands over every event posted so far, oldest first.
    std::vector<InputEvent> take() {
        std::vector<InputEvent> out;
        out.swap(events_);
        return out;
    }
    size_t pending() const { return events_.size(); }

private:
    friend class Context;
    InputQueue() = default;
    std::vector<InputEvent> events_;
};

}  // namespace eng
