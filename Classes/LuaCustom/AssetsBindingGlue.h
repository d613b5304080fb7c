// Glue for the script binding of CustomAssetsManager. Include only from the
// generated binding.
#pragma once

struct lua_State;
class CustomAssetsManager;

// release() frees the singleton: the script's box is emptied first, so a
// later call through it raises "invalid 'self'" and a later getInstance()
// hands out a fresh box.
void assetsManagerRelease(CustomAssetsManager* self, lua_State* L);
