// The script error panel a developer sees: an uncaught script error's
// message and traceback, wrapped, in white on a dark panel over the last
// frame (the stage's overlay), in the fallback font, which has the CJK
// glyphs. The host shows it; a phone build never does. Main thread only.
#pragma once

#include <string>

namespace ErrorPanel {

// Shows `message` over the frame from now on. While a panel shows, later
// errors leave it as it is: the first error is the one to read (and the
// panel is not drawn again for an error that repeats every frame).
void show(const std::string& message);
// Takes the panel away (the host's reload).
void hide();
bool showing();

}  // namespace ErrorPanel
