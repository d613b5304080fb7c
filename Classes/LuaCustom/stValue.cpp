/*
 * Implements a saturating number held as a value and a unit, where one unit up is worth kStep
 * times more. The arithmetic operators reject operands that fail CheckOK by returning a default
 * stValue, align or combine the units, and bring the result back into range through FormatIn.
 * Comparisons look at the unit first, so they rank correctly only pairs that are already
 * normalised. The random functions share one lazily seeded generator.
 */
#include "Classes/LuaCustom/stValue.h"

#include <cstdlib>
#include <ctime>

bool stValue::static_bosrand = false;

namespace {

// Divisor by unit difference 0, 1, 2.
const int kDivisor[3] = {1, 1000, 1000000};

// Two's-complement reinterpretation without relying on out-of-range
// signed conversion.
int32_t toSigned(uint32_t u) {
    if (u <= 0x7fffffffu) return static_cast<int32_t>(u);
    // Reached for u above 0x7fffffff: 0x80000000 becomes -0x7fffffff - 1, the lowest int32_t, with
    // no step overflowing.
    return -static_cast<int32_t>(~u) - 1;
}

// The low 32 bits of v, as a wrapped signed value.
int32_t wrap32(int64_t v) {
    return toSigned(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

uint8_t lowByte(int v) {
    return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xffu);
}

int clampValue(int v) {
    if (v < 0) return 0;
    if (v > stValue::kMax) return stValue::kMax;
    return v;
}

}  // namespace

// Stores the pair without normalising it, unlike SetValue. Only the low byte of u is kept, so 256
// turns into 0 and is then raised to unit 1.
stValue::stValue(int u, int v) : unit(lowByte(u)), value(clampValue(v)) {
    if (unit == 0) unit = 1;
}

void stValue::FormatIn() {
    if (unit == 1 && value <= kTooSmall) {
        value = 0;
        return;
    }
    // Fields may hold anything (they are public): scaling a negative value
    // wraps in 32 bits as the target hardware does, without overflow UB.
    while (value <= kTooSmall && unit > 1) {
        value = wrap32(static_cast<int64_t>(value) * kStep);
        unit = static_cast<uint8_t>(unit - 1);
    }
    while (value > kMax) {
        // There is no higher unit to carry into, so the number sticks at the maximum.
        if (unit == kTopUnit) {
            saturate();
            return;
        }
        value /= kStep;
        unit = static_cast<uint8_t>(unit + 1);
    }
}

void stValue::saturate() {
    unit = kTopUnit;
    value = kMax;
}

bool stValue::CheckOK() const {
    if (unit == 1 && value == 0) return true;
    return unit >= 1 && value >= kOne && value <= kMax;
}

bool stValue::More(const stValue& o) const {
    return unit > o.unit || (unit == o.unit && value > o.value);
}

bool stValue::MoreEqual(const stValue& o) const {
    return unit > o.unit || (unit == o.unit && value >= o.value);
}

bool stValue::Less(const stValue& o) const {
    return unit < o.unit || (unit == o.unit && value < o.value);
}

bool stValue::LessEqual(const stValue& o) const {
    return unit < o.unit || (unit == o.unit && value <= o.value);
}

bool stValue::Equal(const stValue& o) const {
    return unit == o.unit && value == o.value;
}

stValue stValue::operator+(const stValue& o) const {
    if (!CheckOK() || !o.CheckOK()) return stValue();
    const bool thisLarger = unit > o.unit || (unit == o.unit && value > o.value);
    const stValue& large = thisLarger ? *this : o;
    const stValue& small = thisLarger ? o : *this;
    const int d = large.unit - small.unit;
    // More than two units apart, the smaller operand is dropped altogether. At two apart it still
    // counts: a value of 5,000,000 adds 5000000 / 1000000 = 5.
    if (d > 2) return large;
    stValue r;
    r.unit = large.unit;
    // Both at most kMax: the sum stays below INT32_MAX.
    r.value = large.value + small.value / kDivisor[d];
    r.FormatIn();
    return r;
}

stValue stValue::operator-(const stValue& o) const {
    if (!CheckOK() || !o.CheckOK()) return stValue();
    // Results never go negative: taking away something larger gives the default stValue.
    if (Less(o)) return stValue();
    const int d = unit - o.unit;  // >= 0: this is not less than o
    if (d > 2) return *this;
    stValue r;
    r.unit = unit;
    r.value = value - o.value / kDivisor[d];
    r.FormatIn();
    return r;
}

stValue stValue::operator*(const stValue& o) const {
    if (!CheckOK() || !o.CheckOK()) return stValue();
    stValue r;
    // The unit in full width: past the top the product saturates.
    int u = unit + o.unit - 1;
    // Both values carry the factor kOne, so one is divided out; the 64-bit product keeps the step
    // from overflowing.
    int64_t p = static_cast<int64_t>(value) * o.value / kOne;
    while (p > kMax) {
        p /= kStep;
        ++u;
    }
    if (u > kTopUnit) {
        r.saturate();
        return r;
    }
    r.unit = static_cast<uint8_t>(u);
    r.value = static_cast<int32_t>(p);  // 0 <= p <= kMax
    r.FormatIn();
    return r;
}

stValue stValue::operator/(const stValue& o) const {
    if (!CheckOK() || !o.CheckOK() || o.value == 0) return stValue();
    if (Less(o)) return stValue();
    stValue r;
    // Cannot drop below 1, because the Less test above ensures unit >= o.unit; equal units give
    // unit 1.
    r.unit = static_cast<uint8_t>(unit + 1 - o.unit);
    // Scaling by kOne first keeps the fraction. The checks leave o.value at least kOne, so the
    // quotient is no larger than value.
    r.value = wrap32(static_cast<int64_t>(value) * kOne / o.value);
    r.FormatIn();
    return r;
}

stValue stValue::fromInt(int n) {
    stValue t;
    // Zero and negative n become the default stValue, and the int forms of * and / then work with
    // that as their operand.
    if (n <= 0) return t;
    int64_t p = static_cast<int64_t>(n) * kOne;
    while (p > kMax) {
        p /= kStep;
        t.unit = static_cast<uint8_t>(t.unit + 1);
    }
    t.value = static_cast<int32_t>(p);
    return t;
}

stValue stValue::operator*(int n) const {
    return *this * fromInt(n);
}

stValue stValue::operator/(int n) const {
    return *this / fromInt(n);
}

// Draws from min to max, both included; note that max comes first.
unsigned int stValue::_random(unsigned int max, unsigned int min) {
    if (!static_bosrand) {
        // Restarts the process-wide lrand48 stream, which Shake::randomOffset also draws from. It
        // happens on the first call even if max <= min.
        srand48(static_cast<long>(time(nullptr)));
        static_bosrand = true;
    }
    if (max <= min) return min;
    // lrand48 gives 31 bits; two draws make one 32-bit word (low bits kept).
    const uint64_t r1 = static_cast<uint64_t>(lrand48());
    const uint64_t r2 = static_cast<uint64_t>(lrand48());
    const uint64_t r3 = static_cast<uint64_t>(lrand48());
    const uint64_t r4 = static_cast<uint64_t>(lrand48());
    const uint32_t a = static_cast<uint32_t>((r1 << 16) | r2);
    const uint32_t b = static_cast<uint32_t>((r3 << 16) | r4);
    // |a - b| in signed 32 bits with wrapping (|INT32_MIN| stays 2^31 once
    // read as unsigned).
    uint32_t d = a - b;
    if (d & 0x80000000u) d = 0u - d;
    const uint32_t range = max - min + 1u;
    // The full 32-bit span wraps range to 0, which must not reach the modulo. Otherwise, with max
    // 10000 and min 0, d = 25003 gives 25003 % 10001 = 5001.
    if (range == 0) return d;
    return min + d % range;
}

int stValue::RandID(int n) {
    // Draws 3001 to 10000 answer 1, which is 7000 of the 10001 outcomes. Any n other than 2
    // answers 0 without using up a draw.
    return (n == 2 && _random(10000, 0) > 3000) ? 1 : 0;
}

stValue stValue::Rand(const stValue& min) const {
    const stValue& max = *this;
    if (min.MoreEqual(max) || !max.CheckOK() || !min.CheckOK()) return min;
    const int d = max.unit - min.unit;  // >= 0: min < max
    stValue lo = min;
    // Lifts a distant lower bound to two units below max: units 1 and 6 give lo unit 4 with value
    // kOne.
    if (d > 2) {
        lo.unit = static_cast<uint8_t>(max.unit - 2);
        lo.value = kOne;
    }
    const int step = (d == 2 && _random(10000, 0) > 3000) ? 1 : 0;
    stValue r;
    r.unit = static_cast<uint8_t>(lo.unit + step);
    if (step == 0) {
        // In a shared unit the draw must stop at max.value; when max has a higher unit, everything
        // up to kMax still ranks below it.
        const int top = (max.unit == lo.unit) ? max.value : kMax;
        r.value = static_cast<int32_t>(_random(static_cast<unsigned>(top), static_cast<unsigned>(lo.value)));
    } else {
        const int top = (max.unit > r.unit) ? kMax : max.value;
        r.value = static_cast<int32_t>(_random(static_cast<unsigned>(top), static_cast<unsigned>(kOne)));
    }
    r.FormatIn();
    return r;
}

void stValue::SetValue(int u, int v) {
    unit = lowByte(u);
    if (u <= 0) unit = 1;
    value = clampValue(v);
    FormatIn();
}

void stValue::TransSpecialInt(int packed) {
    // The decimal digits above the lowest five are the unit: 312345 splits into unit 3 and 12345 *
    // 10000 = 123,450,000, before FormatIn.
    unit = lowByte(packed / 100000);
    if (unit == 0) unit = 1;
    value = (packed % 100000) * 10000;  // |value| <= 999,990,000
    // Without this, 300000 would have value 0 and FormatIn would reduce it to zero; it becomes
    // kOne in unit 3 instead.
    if (unit != 1 && value <= kTooSmall) value = kOne;
    FormatIn();
}

int stValue::GetRealValue() const {
    switch (unit) {
        case 1: return value / kOne;
        case 2: return value / kStep;
        case 0:
        case 3: return value;
        // Every unit above 3 gives this same figure, so larger numbers can no longer be told apart
        // here.
        default: return 1000000000;
    }
}
