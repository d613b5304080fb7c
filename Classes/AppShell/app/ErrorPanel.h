// The script error panel a developer sees: an uncaught script error's
// message and traceback, wrapped, in white on a dark band across the top of
// the last frame (the stage's overlay), in the fallback font, which has the
// CJK glyphs, and below it how often the error came again. The host shows
// it (the native one and the browser's); a phone build never does. The
// band is one picture made when its text changes, so a frame that shows it
// draws one quad; the repeat count is a small label of its own. Main
// thread only.
#pragma once

#include <string>

namespace ErrorPanel {

// Shows `message` over the frame from now on; `repeats` is how often it has
// come in a row (ScriptEngine's error listener gives it), shown from 2 on.
// While a panel shows, a different error leaves it as it is (the first
// error is the one to read); the same one again only updates its count.
void show(const std::string& message, int repeats = 1);
// Takes the panel away (the host's reload).
void hide();
bool showing();

// What the panel shows: its heading and the message, tabs as spaces (the
// font has no glyph for a tab), cut to what fits on a panel; and the count
// line ("" for a first error). For tests and for hosts that draw the panel
// themselves.
std::string shownText(const std::string& message);
std::string countText(int repeats);

}  // namespace ErrorPanel
