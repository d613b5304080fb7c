#include "Classes/LuaCustom/LuaTextField.h"

#include "engine/core/Log.h"

LuaTextField* LuaTextField::textFieldWithPlaceHolder(const char* placeholder, const eng::Size& dimensions,
                                                     int alignment, const char* font, float size) {
    eng::Ref<LuaTextField> field = eng::make<LuaTextField>();
    eng::TextStyle style;
    style.font = font ? font : "";
    style.size = size;
    style.dimensions = dimensions;
    style.hAlign = eng::textAlignment(alignment);
    if (!field->initWithStyle("", style)) return nullptr;
    if (placeholder) field->setPlaceHolder(placeholder);
    return field.autorelease();
}

LuaTextField* LuaTextField::textFieldWithPlaceHolder(const char* placeholder, const char* font, float size) {
    return textFieldWithPlaceHolder(placeholder, eng::Size{0, 0}, 1, font, size);
}

LuaTextField::~LuaTextField() = default;

void LuaTextField::setString(const char* text) { setString(std::string(text ? text : "")); }

// The engine field counts characters the same way; the bullets per byte are
// in shownText.
void LuaTextField::setString(const std::string& text) { eng::TextField::setString(text); }

std::string LuaTextField::getString() const { return text_; }

std::string LuaTextField::shownText() const {
    if (text_.empty()) return getPlaceHolder();
    if (!isSecureTextEntry()) return text_;
    std::string bullets;
    for (size_t i = 0; i < text_.size(); ++i) bullets += "\xE2\x80\xA2";  // U+2022
    return bullets;
}

void LuaTextField::registerLuaTextFieldScriptHandler(int handler, int slot) {
    if (getLuaTextFieldScriptHandler(slot) == handler) return;
    unregisterLuaTextFieldScriptHandler(slot);
    eng::ScriptCallback cb = eng::ScriptCallback::adopt(handler);
    if (cb) handlers_[slot] = std::move(cb);
}

void LuaTextField::unregisterLuaTextFieldScriptHandler(int slot) {
    auto it = handlers_.find(slot);
    if (it == handlers_.end()) return;
    eng::ScriptCallback handler = std::move(it->second);
    handlers_.erase(it);  // before the drop: nothing reaches a half-removed slot
}

int LuaTextField::getLuaTextFieldScriptHandler(int slot) const {
    auto it = handlers_.find(slot);
    return it == handlers_.end() ? 0 : it->second.id();
}

bool LuaTextField::ask(int slot, int& answer, const char* text, int length, bool withLength) {
    auto it = handlers_.find(slot);
    if (it == handlers_.end()) return false;
    eng::ScriptStack* stack = it->second.stack();
    if (!stack) return false;
    // The handler may replace itself (so it is called through its id, not
    // the map's entry) or drop the field's last reference.
    eng::Ref<LuaTextField> hold(this);
    const int handler = it->second.id();
    stack->pushString(text);
    if (withLength) stack->pushInt(length);
    answer = stack->invokeHandler(handler, withLength ? 2 : 1);
    return true;
}

bool LuaTextField::canAttachWithIme() {
    int answer = 0;
    if (!ask(canAttachWithIME_Func, answer, "", 0, false)) return eng::TextField::canAttachWithIme();
    return answer != 0;
}

bool LuaTextField::canDetachWithIme() {
    int answer = 0;
    if (!ask(canDetachWithIME_Func, answer, "", 0, false)) return eng::TextField::canDetachWithIme();
    return answer != 0;
}

void LuaTextField::insertText(const char* text, size_t length) {
    if (!text) return;
    std::string piece(text, length);  // NUL-terminated for the script
    eng::Ref<LuaTextField> hold(this);  // the handler may drop the field's last reference
    int answer = 0;
    bool taken = ask(insertText_Func, answer, piece.c_str(), static_cast<int>(length), true) && answer != 0;
    // The engine field offers the text to its delegate, then appends it; a
    // line feed goes in like any other character.
    if (!taken && length > 0) eng::TextField::insertText(piece.data(), piece.size());
}

void LuaTextField::deleteBackward() { eng::TextField::deleteBackward(); }

std::string LuaTextField::getContentText() { return eng::TextField::getContentText(); }

void LuaTextField::keyboardWillHide() { eng::log("LuaTextField::keyboardWillHide"); }
