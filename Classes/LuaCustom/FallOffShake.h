// A shake that is strongest at the start and dies away: the amplitude is
// the share of the duration still to run (nothing once the duration is
// over). Otherwise as Shake.
#pragma once

#include "Classes/LuaCustom/Shake.h"

class FallOffShake : public Shake {
public:
    static FallOffShake* create(float duration, float strength);
    static FallOffShake* createWithStrength(float duration, float strengthX, float strengthY);

    // t is not used: the rate comes from the elapsed time.
    void update(float t) override;
};
