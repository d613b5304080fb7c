/*
 * Checks stValue, a number kept as a count of millionths and a unit, where each further unit is
 * worth 1000 times more: unit 2 with 1234000 stands for 1234. Most tests are tables whose rows go
 * through one operation and are compared field by field. Operands mostly come from raw(), which
 * gets past the constructor's clamping, so invalid ones can be tried too. The random tests share
 * one generator and the flag static_bosrand, and those that need a fixed stream call seed() first.
 */
#include <climits>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "Classes/LuaCustom/stValue.h"

namespace {

// A value with exactly these fields (bypasses clamping and normalising).
stValue raw(int unit, int value) {
    stValue v;
    // Set after default construction, because the constructor would turn unit 0 into 1 and cut
    // 1000000000 to 999999999, and the rows with invalid fields would test something else.
    v.unit = static_cast<uint8_t>(unit);
    v.value = value;
    return v;
}

struct Fields {
    int unit;
    int value;
};

// Compares the fields, not the number they stand for: {1, 1000000000} and {2, 1000000} are both
// 1000, but only the second is in normal form.
void expectFields(const stValue& v, Fields f, const char* what) {
    EXPECT_EQ(v.getUnit(), f.unit) << what;
    EXPECT_EQ(v.getValue(), f.value) << what;
}

// Zero has one valid form, in unit 1. Invalid operands and division by zero give it too, so a row
// that expects kZero need not be about a true zero.
const Fields kZero{1, 0};

// Fixed stream for the random tests.
void seed(long s) {
    // With the flag left false, the next _random() call would seed from the clock and replace this
    // stream.
    stValue::static_bosrand = true;
    srand48(s);
}

}  // namespace

// Only the low byte of the unit is kept: 256 gives 0, which is raised to 1, and -1 gives 255. The
// value is clamped to 0..999999999.
TEST(StValue, ConstructionTakesLowByteAndClampsWithoutNormalising) {
    struct Case {
        int unit, value;
        Fields want;
    } cases[] = {
        {3, 5, {3, 5}},                     // kept as given
        {0, 7000000, {1, 7000000}},         // unit 0 becomes 1
        {256, 7000000, {1, 7000000}},       // low byte 0 becomes 1
        {257, 7000000, {1, 7000000}},
        {-1, 7000000, {255, 7000000}},
        {2, -5, {2, 0}},
        {2, 1000000000, {2, 999999999}},
        {2, INT_MAX, {2, 999999999}},
        {1, 500000, {1, 500000}},           // no normalisation
    };
    for (const auto& c : cases) expectFields(stValue(c.unit, c.value), c.want, "construct");
    expectFields(stValue(), kZero, "default");
}

// A value below one million is multiplied by 1000 while the unit goes down: {3, 5} becomes {2,
// 5000}, then {1, 5000000}. One above the maximum is divided, cutting the fraction: INT_MAX in
// unit 1 becomes 2147483 in unit 2. Only a value that arrives in unit 1 below one million is
// dropped; {2, 500} ends as {1, 500000} and is kept.
TEST(StValue, FormatInDropsBelowOneOnlyOnEntry) {
    struct Case {
        Fields in, want;
    } cases[] = {
        {{1, 500000}, kZero},
        {{1, 999999}, kZero},
        {{1, 1000000}, {1, 1000000}},
        {{2, 500}, {1, 500000}},            // scaled down to unit 1, kept below one
        {{2, 999999}, {1, 999999000}},
        {{3, 5}, {1, 5000000}},
        {{4, 0}, kZero},
        {{1, 999999999}, {1, 999999999}},
        {{1, 1000000000}, {2, 1000000}},
        {{1, INT_MAX}, {2, 2147483}},
        {{255, 2000000000}, {255, 999999999}},  // saturates at the largest value
        {{0, 5}, {0, 5}},                   // unit 0 is left alone
    };
    for (const auto& c : cases) {
        stValue v = raw(c.in.unit, c.in.value);
        v.FormatIn();
        expectFields(v, c.want, "FormatIn");
    }
}

TEST(StValue, FormatInOnNegativeFieldsTerminates) {
    // Scripts cannot produce these, but the fields are public: scaling must
    // wrap in 32 bits rather than overflow.
    for (int v : {-1, -5, INT_MIN, -999999}) {
        // Unit 6 leaves room for five scalings by 1000, and -999999 already leaves the 32-bit
        // range at the second. The checks are loose because a wrapped value has no meaning; what
        // counts is that the loop ends.
        stValue x = raw(6, v);
        x.FormatIn();
        EXPECT_LE(x.getValue(), stValue::kMax);
        EXPECT_LE(x.getUnit(), 6);
        stValue y = raw(1, v);
        y.FormatIn();
        expectFields(y, kZero, "negative at unit 1");
    }
}

// Valid means zero in unit 1, or 1000000 to 999999999 in a unit from 1 up. Each number then has
// one spelling, which the comparisons rely on.
TEST(StValue, CheckOK) {
    struct Case {
        Fields f;
        bool ok;
    } cases[] = {
        {{1, 0}, true},          {{1, 1000000}, true},    {{7, 999999999}, true},
        {{1, 999999}, false},    {{1, 1000000000}, false}, {{0, 5000000}, false},
        {{3, 0}, false},         {{2, -1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(raw(c.f.unit, c.f.value).CheckOK(), c.ok) << c.f.unit << "," << c.f.value;
}

// Going by units first is right only for normalised values: {2, 500000} is 500 and {1, 999000000}
// is 999, yet the first would count as larger. The last check uses a unit above 127 because 200
// read as a signed byte would be -56.
TEST(StValue, ComparisonsUseUnitsFirst) {
    const stValue small = raw(2, 999999999);
    const stValue big = raw(3, 1000000);
    EXPECT_TRUE(big.More(small));
    EXPECT_TRUE(big.MoreEqual(small));
    EXPECT_TRUE(small.Less(big));
    EXPECT_TRUE(small.LessEqual(big));
    EXPECT_FALSE(small.Equal(big));
    const stValue a = raw(2, 5000000), b = raw(2, 5000000), c = raw(2, 5000001);
    EXPECT_TRUE(a.Equal(b));
    EXPECT_TRUE(a.MoreEqual(b));
    EXPECT_TRUE(a.LessEqual(b));
    EXPECT_FALSE(a.More(b));
    EXPECT_FALSE(a.Less(b));
    EXPECT_TRUE(c.More(a));
    EXPECT_TRUE(a.Less(c));
    // Units compare as unsigned bytes.
    EXPECT_TRUE(raw(200, 1000000).More(raw(100, 999999999)));
}

struct ArithCase {
    const char* name;
    Fields a, b, want;
};

// The operand in the smaller unit loses three digits for each unit of difference before the values
// are added. In "diff 2" 999999999 becomes 999999, then 999, and the sum is 1000999 in unit 3. A
// sum that is too large moves up: max + max is 1999999998, kept as 1999999 in unit 2.
TEST(StValue, Addition) {
    const ArithCase cases[] = {
        {"999 + 1", {1, 999000000}, {1, 1000000}, {2, 1000000}},
        {"1 + 999", {1, 1000000}, {1, 999000000}, {2, 1000000}},
        {"5 + 7", {1, 5000000}, {1, 7000000}, {1, 12000000}},
        {"max + max", {1, 999999999}, {1, 999999999}, {2, 1999999}},
        {"max + 1", {1, 999999999}, {1, 1000000}, {2, 1000999}},
        {"diff 1", {2, 1000000}, {1, 500000000}, {2, 1500000}},
        {"diff 1 swapped", {1, 500000000}, {2, 1000000}, {2, 1500000}},
        {"diff 2 drops fraction", {3, 1000000}, {1, 999999999}, {3, 1000999}},
        {"diff 3 keeps larger", {4, 1000000}, {1, 1000000}, {4, 1000000}},
        {"diff 3 swapped", {1, 1000000}, {4, 1000000}, {4, 1000000}},
        {"equal values", {2, 3000000}, {2, 3000000}, {2, 6000000}},
        {"zero + x", {1, 0}, {3, 2000000}, {3, 2000000}},
        {"zero + zero", {1, 0}, {1, 0}, kZero},
        {"invalid left", {1, 999999}, {1, 5000000}, kZero},
        {"invalid right", {1, 5000000}, {2, 1000000000}, kZero},
        {"unnormalised zero", {3, 0}, {1, 5000000}, kZero},
    };
    for (const auto& c : cases) {
        const stValue a = raw(c.a.unit, c.a.value), b = raw(c.b.unit, c.b.value);
        expectFields(a + b, c.want, c.name);
        // Guards against an operator that aligns units or normalises in the caller's own operands.
        expectFields(a, c.a, "left unchanged");
        expectFields(b, c.b, "right unchanged");
    }
}

// The difference is formed in the larger unit and then scaled down. In "diff 2" 999999999 is cut
// to 999, 1000000 - 999 leaves 999001, and that becomes 999001000 in unit 2. There are no negative
// results. The 500000 left by 1000 - 999.5 does not pass CheckOK(), so a further sum with it would
// give zero.
TEST(StValue, Subtraction) {
    const ArithCase cases[] = {
        {"5 - 7", {1, 5000000}, {1, 7000000}, kZero},
        {"7 - 7", {1, 7000000}, {1, 7000000}, kZero},
        {"7 - 5", {1, 7000000}, {1, 5000000}, {1, 2000000}},
        {"1000 - 1", {2, 1000000}, {1, 1000000}, {1, 999000000}},
        {"1000 - 999.5 keeps sub-unit", {2, 1000000}, {1, 999500000}, {1, 500000}},
        {"diff 2", {3, 1000000}, {1, 999999999}, {2, 999001000}},
        {"diff 3 unchanged", {4, 1000000}, {1, 999999999}, {4, 1000000}},
        {"x - zero", {2, 5000000}, {1, 0}, {2, 5000000}},
        {"same unit 3", {3, 5000000}, {3, 5000000}, kZero},
        {"invalid", {1, 5000000}, {0, 1000000}, kZero},
    };
    for (const auto& c : cases) {
        const stValue a = raw(c.a.unit, c.a.value), b = raw(c.b.unit, c.b.value);
        expectFields(a - b, c.want, c.name);
    }
}

// The unit is the sum of both units less 1, the value the product over a million. 31623000 squared
// gives 1000014129, too large for unit 1, so 1000014 in unit 2. The full product can near 10^18
// and needs 64 bits. Units 200 and 100 would make 299, which a byte would wrap to 43.
TEST(StValue, Multiplication) {
    const ArithCase cases[] = {
        {"2000 x 3000", {2, 2000000}, {2, 3000000}, {3, 6000000}},
        {"1 x 1", {1, 1000000}, {1, 1000000}, {1, 1000000}},
        {"max x max", {1, 999999999}, {1, 999999999}, {2, 999999998}},
        {"31.6 x 31.6", {1, 31623000}, {1, 31623000}, {2, 1000014}},
        {"zero x x", {1, 0}, {5, 2000000}, kZero},
        {"units past 255 saturate", {200, 1000000}, {100, 1000000}, {255, 999999999}},
        {"invalid", {1, 1000000}, {1, 999999}, kZero},
    };
    for (const auto& c : cases) {
        const stValue a = raw(c.a.unit, c.a.value), b = raw(c.b.unit, c.b.value);
        expectFields(a * b, c.want, c.name);
    }
}

// The quotient is cut in the unit a - b + 1 before it is scaled down: 1000 / 999 is 1001 in unit
// 2, hence 1001000 in unit 1 and not 1001001. Quotients below one, such as 5 / 7, become zero.
TEST(StValue, Division) {
    const ArithCase cases[] = {
        {"5 / 7", {1, 5000000}, {1, 7000000}, kZero},
        {"7 / 0", {1, 7000000}, {1, 0}, kZero},
        {"7 / 7", {1, 7000000}, {1, 7000000}, {1, 1000000}},
        {"2000 / 1000", {2, 2000000}, {2, 1000000}, {1, 2000000}},
        {"1000 / 999", {2, 1000000}, {1, 999000000}, {1, 1001000}},
        {"max / 1", {2, 999999999}, {1, 1000000}, {2, 999999999}},
        {"6e6 / 2e3", {3, 6000000}, {2, 2000000}, {2, 3000000}},
        {"zero / x", {1, 0}, {1, 1000000}, kZero},
        {"invalid", {2, 999999}, {1, 1000000}, kZero},
    };
    for (const auto& c : cases) {
        const stValue a = raw(c.a.unit, c.a.value), b = raw(c.b.unit, c.b.value);
        expectFields(a / b, c.want, c.name);
    }
}

// The int is a plain factor, not millionths: 5 * 3 multiplies 5000000 by 3. For INT_MAX the
// product is 2147483647000000, and three divisions by 1000 leave 2147483 in unit 4.
TEST(StValue, IntegerOperands) {
    struct Case {
        const char* name;
        Fields a;
        char op;
        int n;
        Fields want;
    } cases[] = {
        {"x * 0", {2, 5000000}, '*', 0, kZero},
        {"x * -3", {2, 5000000}, '*', -3, kZero},
        {"x / 0", {2, 5000000}, '/', 0, kZero},
        {"x / -3", {2, 5000000}, '/', -3, kZero},
        {"5 * 3", {1, 5000000}, '*', 3, {1, 15000000}},
        {"5 * 1000", {1, 5000000}, '*', 1000, {2, 5000000}},
        {"1 * INT_MAX", {1, 1000000}, '*', INT_MAX, {4, 2147483}},
        {"999 * 999", {1, 999000000}, '*', 999, {2, 998001000}},
        {"7e9 / 7", {4, 7000000}, '/', 7, {4, 1000000}},
        {"7 / 2", {1, 7000000}, '/', 2, {1, 3500000}},
        {"5 / 7", {1, 5000000}, '/', 7, kZero},
        {"5 / INT_MAX", {1, 5000000}, '/', INT_MAX, kZero},
        {"invalid * 2", {1, 999999}, '*', 2, kZero},
    };
    for (const auto& c : cases) {
        const stValue a = raw(c.a.unit, c.a.value);
        expectFields(c.op == '*' ? a * c.n : a / c.n, c.want, c.name);
    }
}

// At the top of the range results saturate at the largest value instead of
// wrapping the unit byte (which would give an invalid or a smaller value).
TEST(StValue, ResultsPastTheLargestValueSaturate) {
    const Fields top{255, 999999999};
    const stValue max = raw(top.unit, top.value);
    struct Case {
        const char* name;
        stValue got;
        Fields want;
    } cases[] = {
        {"max + max", max + max, top},
        {"max + 1 of unit 254", max + raw(254, 1000000), top},
        {"max * max", max * max, top},
        {"max * 2", max * 2, top},
        {"max * INT_MAX", max * INT_MAX, top},
        {"unit 254 * 1000", raw(254, 5000000) * 1000, {255, 5000000}},
        {"unit 255 * 1000", raw(255, 5000000) * 1000, top},
        {"unit 254 * 999", raw(254, 5000000) * 999, {255, 4995000}},
        {"max / 1", max / raw(1, 1000000), top},
        {"max - 1 stays below the top", max - raw(255, 1000000), {255, 998999999}},
    };
    for (const auto& c : cases) {
        expectFields(c.got, c.want, c.name);
        EXPECT_TRUE(c.got.CheckOK()) << c.name;
        // A wrapped unit byte would come out small, so reaching at least the largest value of unit
        // 254 rules that out.
        EXPECT_TRUE(c.got.MoreEqual(raw(254, 999999999))) << c.name;
    }
}

TEST(StValue, RandomIntegerStaysInRange) {
    seed(42);
    EXPECT_EQ(stValue::_random(5, 5), 5u);
    // The maximum is the first argument; when it lies below the minimum, the minimum is returned.
    EXPECT_EQ(stValue::_random(3, 9), 9u);
    struct Range {
        unsigned max, min;
    } ranges[] = {{1, 0}, {10000, 0}, {999999999, 1000000}, {0xffffffffu, 0xfffffff0u}, {0xfffffffeu, 0}};
    for (const auto& r : ranges) {
        bool sawMin = false, sawMax = false;
        for (int i = 0; i < 2000; ++i) {
            const unsigned x = stValue::_random(r.max, r.min);
            ASSERT_GE(x, r.min);
            ASSERT_LE(x, r.max);
            sawMin |= x == r.min;
            sawMax |= x == r.max;
        }
        // Only narrow ranges must hit both ends: 2000 draws over 16 values are all but certain to,
        // over hundreds of millions they are not.
        if (r.max - r.min < 100) {
            EXPECT_TRUE(sawMin && sawMax) << r.min << ".." << r.max;
        }
    }
    // The full 32-bit range has no modulus; any result is fine, it must not trap.
    for (int i = 0; i < 100; ++i) stValue::_random(0xffffffffu, 0);
}

TEST(StValue, RandomSeedsOnceFromTheClock) {
    stValue::static_bosrand = false;
    stValue::_random(10, 0);
    EXPECT_TRUE(stValue::static_bosrand);
}

TEST(StValue, RandIdIsMostlyOneOnlyForTwo) {
    seed(7);
    int ones = 0;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(stValue::RandID(1), 0);
        ASSERT_EQ(stValue::RandID(3), 0);
        const int r = stValue::RandID(2);
        ASSERT_TRUE(r == 0 || r == 1);
        ones += r;
    }
    // The limits lie around 7000, a chance of about 70 in 100, and far beyond random variation, so
    // another seed should pass too.
    EXPECT_GT(ones, 6000);
    EXPECT_LT(ones, 8000);
}

// Rand() is called on the upper bound and takes the lower one. The rows are 0, 1, 2, 3 and 7 units
// apart because the choice of unit depends on that distance.
TEST(StValue, RandStaysBetweenTheBounds) {
    seed(1234);
    struct Bounds {
        Fields min, max;
    } bounds[] = {
        {{1, 1000000}, {1, 1000010}},        // same unit
        {{1, 0}, {1, 5000000}},              // from zero
        {{1, 999000000}, {2, 1000000}},      // one unit apart
        {{1, 5000000}, {3, 2000000}},        // two apart
        {{1, 1000000}, {4, 1000000}},        // three apart
        {{2, 999999999}, {9, 999999999}},
    };
    for (const auto& b : bounds) {
        const stValue lo = raw(b.min.unit, b.min.value), hi = raw(b.max.unit, b.max.value);
        for (int i = 0; i < 2000; ++i) {
            const stValue r = hi.Rand(lo);
            ASSERT_TRUE(r.MoreEqual(lo)) << r.getUnit() << "," << r.getValue();
            ASSERT_TRUE(r.LessEqual(hi)) << r.getUnit() << "," << r.getValue();
            ASSERT_TRUE(r.CheckOK());
        }
    }
}

TEST(StValue, RandPicksTheUnitByDistance) {
    seed(99);
    // Three units apart: the lower bound is raised to 1 of unit max - 2.
    const stValue one = raw(1, 1000000), billion = raw(4, 1000000);
    for (int i = 0; i < 500; ++i) {
        const stValue r = billion.Rand(one);
        ASSERT_EQ(r.getUnit(), 2);
        ASSERT_GE(r.getValue(), 1000000);
    }
    // Two apart: min's unit about 30 in 100, the middle unit otherwise.
    const stValue lo = raw(1, 5000000), hi = raw(3, 2000000);
    int middle = 0;
    for (int i = 0; i < 4000; ++i) {
        const stValue r = hi.Rand(lo);
        ASSERT_TRUE(r.getUnit() == 1 || r.getUnit() == 2);
        middle += r.getUnit() == 2;
    }
    // 2400 to 3200 of 4000 draws is 60 to 80 in 100, around the expected 70. Unit 3, that of the
    // upper bound, is not drawn at all.
    EXPECT_GT(middle, 2400);
    EXPECT_LT(middle, 3200);
}

TEST(StValue, RandReturnsMinForEmptyOrInvalidBounds) {
    seed(5);
    const struct {
        Fields min, max;
    } cases[] = {
        {{2, 5000000}, {2, 5000000}},   // equal
        {{3, 1000000}, {2, 5000000}},   // min above max
        {{1, 999999}, {2, 5000000}},    // invalid min
        {{1, 1000000}, {2, 999999}},    // invalid max
    };
    for (const auto& c : cases) {
        const stValue lo = raw(c.min.unit, c.min.value), hi = raw(c.max.unit, c.max.value);
        // The lower bound comes back field by field even when it is invalid itself: {1, 999999} is
        // not turned into zero.
        expectFields(hi.Rand(lo), c.min, "Rand");
    }
}

// Differs from the constructor in two ways: a negative unit becomes 1 instead of its low byte, and
// the value is normalised, so {2, 500} gives {1, 500000}.
TEST(StValue, SetValue) {
    struct Case {
        int unit, value;
        Fields want;
    } cases[] = {
        {2, 1234000, {2, 1234000}},
        {0, 5000000, {1, 5000000}},
        {-3, 5000000, {1, 5000000}},
        {2, 500, {1, 500000}},
        {1, 500, kZero},
        {3, 2000000000, {3, 999999999}},
        {4, -7, kZero},
        {256, 5000000, {0, 5000000}},   // low byte 0 but unit > 0: left at 0
    };
    for (const auto& c : cases) {
        // Starts from other fields so that one left unwritten would show.
        stValue v = raw(9, 9999999);
        v.SetValue(c.unit, c.value);
        expectFields(v, c.want, "SetValue");
    }
}

// The last five digits are hundredths, the digits before them the unit: 212345 is unit 2 with
// 123.45, or 123450000 millionths. Of the unit only the low byte stays, so the 21474 in INT_MAX
// becomes 226. With no hundredths, 200000 gives 1 of unit 2, while 100000 gives zero.
TEST(StValue, TransSpecialInt) {
    struct Case {
        int packed;
        Fields want;
    } cases[] = {
        {212345, {2, 123450000}},
        {5, kZero},
        {100, {1, 1000000}},
        {100000, kZero},
        {200000, {2, 1000000}},
        {199999, {1, 999990000}},
        {399999, {3, 999990000}},
        {-5, kZero},
        {-100000, {255, 1000000}},
        {INT_MAX, {226, 836470000}},
        {INT_MIN, {30, 1000000}},
    };
    for (const auto& c : cases) {
        stValue v;
        v.TransSpecialInt(c.packed);
        expectFields(v, c.want, "TransSpecialInt");
    }
}

// The fraction is cut, so 999.999999 gives 999, and results stop at 1000000000, which still fits
// an int. Unit 0 returns the value unscaled.
TEST(StValue, GetRealValue) {
    struct Case {
        Fields f;
        int want;
    } cases[] = {
        {{1, 5000000}, 5},       {{1, 999999999}, 999},  {{2, 1234000}, 1234},
        {{3, 2000000}, 2000000}, {{0, 7}, 7},            {{4, 1000000}, 1000000000},
        {{5, 999999999}, 1000000000},
    };
    for (const auto& c : cases) EXPECT_EQ(raw(c.f.unit, c.f.value).GetRealValue(), c.want) << c.f.unit;
}

TEST(StValue, ClearGivesZero) {
    stValue v(5, 7000000);
    v.clear();
    expectFields(v, kZero, "clear");
    EXPECT_EQ(sizeof(stValue), 8u);
}
