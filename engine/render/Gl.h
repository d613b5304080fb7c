// OpenGL ES 2 for the renderer's files, and the error check they share.
// Main (GL) thread only.
#pragma once

#include <GLES2/gl2.h>

namespace eng {

// Logs and clears pending GL errors ("OpenGL error 0x0502 in <where>");
// returns true when there were none.
bool glCheck(const char* where);

}  // namespace eng
