#include "AssetsBindingGlue.h"

#include "HotUpdate/CustomAssetsManager.h"
#include "engine/lua_objects.h"

void assetsManagerRelease(CustomAssetsManager* self, lua_State* L) {
    eng::releaseLuaObject(L, 1);
    self->release();
}
