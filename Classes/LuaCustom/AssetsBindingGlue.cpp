/*
 * Empties the script object at stack index 1 before freeing the manager.
 */
#include "Classes/LuaCustom/AssetsBindingGlue.h"

#include "Classes/HotUpdate/CustomAssetsManager.h"
#include "engine/script/lua_objects.h"

void assetsManagerRelease(CustomAssetsManager* self, lua_State* L) {
    eng::releaseLuaObject(L, 1);
    self->release();
}
