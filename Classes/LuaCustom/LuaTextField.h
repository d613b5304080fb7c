// The engine's text field with its input-method decisions handed to
// scripts: a handler per slot decides whether the keyboard may attach or
// detach and whether typed text goes in (a handler answering non-zero takes
// the text itself). Secure entry shows one bullet per byte of the input;
// the character count counts the bytes that do not continue a UTF-8
// sequence. The handler ids live in the script engine's registry until
// they are replaced, unregistered or the field dies. Reference counted;
// main thread only.
#pragma once

#include <map>
#include <string>

#include "engine/script/ScriptCallback.h"
#include "engine/text/Label.h"

namespace eng {
class ScriptEngine;
}

class LuaTextField : public eng::TextField {
public:
    // Handler slots.
    enum { canAttachWithIME_Func = 0, canDetachWithIME_Func = 1, insertText_Func = 2 };

    // Autoreleased, or null when the field cannot be initialised. A null
    // placeholder leaves none.
    static LuaTextField* textFieldWithPlaceHolder(const char* placeholder, const eng::Size& dimensions, int alignment,
                                                  const char* font, float size);
    static LuaTextField* textFieldWithPlaceHolder(const char* placeholder, const char* font, float size);
    ~LuaTextField() override;

    // A null text empties the input.
    void setString(const char* text);
    void setString(const std::string& text) override;
    std::string getString() const override;

    void registerLuaTextFieldScriptHandler(int handler, int slot);
    void unregisterLuaTextFieldScriptHandler(int slot);
    // 0 when the slot has no handler.
    int getLuaTextFieldScriptHandler(int slot) const;

    bool canAttachWithIme() override;
    bool canDetachWithIme() override;
    void insertText(const char* text, size_t length) override;
    void deleteBackward() override;
    std::string getContentText() override;
    void keyboardWillHide() override;

protected:
    std::string shownText() const override;

private:
    // Calls the slot's handler with the values already pushed; its answer as
    // an int. False when the slot has none (nothing is called).
    bool ask(int slot, int& answer, const char* text, int length, bool withLength);

    std::map<int, eng::ScriptCallback> handlers_;
};
