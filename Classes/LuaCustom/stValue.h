// The economy's big number. N = value * 1000^(unit - 1) / 1,000,000: the
// value holds seven to nine significant digits, the unit counts groups of
// three digits (1 = ones, 2 = thousands, ...). Everything stays in 32- and
// 64-bit integer arithmetic; amounts below 1 are dropped and results never go
// below zero. Results past the largest value (unit 255, value 999,999,999)
// saturate there. Invalid operands give zero, never an error. Main thread only
// (the random generator's seeding flag is not protected).
#pragma once

#include <cstdint>

class stValue {
public:
    static constexpr int kTooSmall = 999999;     // largest value below one of the unit
    static constexpr int kOne = 1000000;         // one of the current unit
    static constexpr int kMax = 999999999;       // largest value
    static constexpr int kStep = 1000;           // factor between two units
    static constexpr int kTopUnit = 255;         // results past unit 255 saturate at (255, kMax)

    // Whether _random has seeded the generator; tests may set it to take
    // over the seeding.
    static bool static_bosrand;

    stValue() = default;
    // Unit: low byte, 0 becomes 1. Value clamped to [0, kMax]. Not normalised.
    stValue(int unit, int value);
    stValue(const stValue&) = default;
    stValue& operator=(const stValue&) = default;

    void FormatIn();
    bool CheckOK() const;

    stValue operator+(const stValue& o) const;
    stValue operator-(const stValue& o) const;
    stValue operator*(const stValue& o) const;
    stValue operator/(const stValue& o) const;
    stValue operator*(int n) const;
    stValue operator/(int n) const;

    // Units compare first (unsigned), then values (signed).
    bool More(const stValue& o) const;
    bool MoreEqual(const stValue& o) const;
    bool Less(const stValue& o) const;
    bool LessEqual(const stValue& o) const;
    bool Equal(const stValue& o) const;

    // A random value between min and this one (the upper bound).
    stValue Rand(const stValue& min) const;
    // A random integer in [min, max]; min when max <= min.
    static unsigned int _random(unsigned int max, unsigned int min);
    // 1 for about 70 in 100 calls when n is 2, else 0.
    static int RandID(int n);

    void SetValue(int unit, int value);
    // Reads unit * 100,000 + m, m holding five digits with two after the point.
    void TransSpecialInt(int packed);
    // The integer part while it fits; 1,000,000,000 beyond unit 3.
    int GetRealValue() const;

    int getUnit() const { return unit; }
    int getValue() const { return value; }
    void clear() {
        unit = 1;
        value = 0;
    }

    uint8_t unit = 1;
    int32_t value = 0;

private:
    // The integer n as a value; n <= 0 gives zero.
    static stValue fromInt(int n);
    void saturate();  // the largest value
};
