// Lua numbers into native integers the way the wire treats them: truncated
// toward zero and wrapped modulo 2^N into the parameter's type, the same on
// every CPU (a plain cast of an out-of-range double is undefined, and x86 and
// ARM do give different bytes). NaN and infinities become 0.
//
// Included only by the bindings (the generated ones and the engine's
// hand-written functions), after tolua++.h: it replaces tolua_tonumber
// there, whose result is cast to the parameter's type.
#pragma once

#include <cmath>
#include <type_traits>

#include "tolua++.h"

namespace eng {
namespace luanum {

class Number {
public:
    explicit Number(double d) : d_(d) {}

    template <class T, typename std::enable_if<std::is_arithmetic<T>::value, int>::type = 0>
    operator T() const {
        if constexpr (std::is_floating_point<T>::value) {
            return static_cast<T>(d_);
        } else if constexpr (std::is_same<T, bool>::value) {
            return d_ != 0;
        } else {
            return static_cast<T>(wrapped());
        }
    }

private:
    unsigned long long wrapped() const {
        if (!std::isfinite(d_)) return 0;
        double t = std::trunc(d_);
        // fmod is exact, so this is |t| modulo 2^64 without rounding.
        unsigned long long u = static_cast<unsigned long long>(std::fmod(std::fabs(t), 18446744073709551616.0));
        return t < 0 ? ~u + 1 : u;
    }

    double d_;
};

}  // namespace luanum
}  // namespace eng

#define tolua_tonumber(L, i, d) (::eng::luanum::Number(::tolua_tonumber((L), (i), (d))))
