// Included by the generated scene binding only: every object and string
// argument of a scene function is required (engine/script/lua_objects.h),
// since the scene's natives take references and std::strings. Self keeps
// tolua++'s "invalid 'self'".
#pragma once

#include "engine/script/lua_objects.h"

#define tolua_isusertype(L, lo, type, def, err) (::eng::isRequiredObject((L), (lo), (type), (def), (err)))
#define tolua_isstring(L, lo, def, err) (::eng::isRequiredString((L), (lo), (def), (err)))
