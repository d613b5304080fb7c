/*
 * Checks how a view fits a fixed design area onto surfaces of other shapes under five policies,
 * and that the shared view is looked up per context.
 */
#include <gtest/gtest.h>

#include "engine/core/Context.h"
#include "engine/render/View.h"

namespace {

TEST(View, PoliciesMapTheDesignAreaOntoTheFrame) {
    using P = eng::FitPolicy;
    struct Case {
        float fw, fh;
        P policy;
        float sx, sy, vx, vy, dw, dh;
    };
    // Cover takes the larger ratio, max(1080/720, 2400/1280) = 1.875, so the width becomes 1350
    // and the left edge sits at (1080 - 1350) / 2 = -135. The Match policies fix one axis and
    // resize the design on the other: 2400 / 1.5 = 1600 high, 1080 / 1.875 = 576 wide.
    const Case cases[] = {
        // Show all on a taller phone: full width, bands above and below.
        {1080, 2400, P::ShowAll, 1.5f, 1.5f, 0, 240, 720, 1280},
        // Show all on a wider screen: full height, bands left and right.
        {1280, 1280, P::ShowAll, 1, 1, 280, 0, 720, 1280},
        {1080, 2400, P::Cover, 1.875f, 1.875f, -135, 0, 720, 1280},
        {1080, 2400, P::Stretch, 1.5f, 1.875f, 0, 0, 720, 1280},
        {1080, 2400, P::MatchWidth, 1.5f, 1.5f, 0, 0, 720, 1600},
        {1080, 2400, P::MatchHeight, 1.875f, 1.875f, 0, 0, 576, 1280},
        {0, 0, P::ShowAll, 1, 1, 0, 0, 720, 1280},  // no surface yet: no division by zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fw << "x" << c.fh << " policy " << int(c.policy));
        eng::View* view = eng::View::create(c.fw, c.fh);
        ASSERT_EQ(eng::View::shared(), view);
        view->setDesignSize(720, 1280, c.policy);
        EXPECT_FLOAT_EQ(view->getScaleX(), c.sx);
        EXPECT_FLOAT_EQ(view->getScaleY(), c.sy);
        EXPECT_FLOAT_EQ(view->getViewportX(), c.vx);
        EXPECT_FLOAT_EQ(view->getViewportY(), c.vy);
        EXPECT_FLOAT_EQ(view->designSize().width, c.dw);
        EXPECT_FLOAT_EQ(view->designSize().height, c.dh);
    }
}

TEST(View, BelongsToItsContext) {
    eng::View* outer = eng::View::create(100, 200);
    {
        // While inner lives it is the current context and starts without a view; when it ends, the
        // outer context and its view are current again.
        eng::Context inner;
        EXPECT_EQ(eng::View::shared(), nullptr);
        eng::View::create(300, 400);
        EXPECT_EQ(eng::View::shared()->surfaceSize().width, 300);
    }
    EXPECT_EQ(eng::View::shared(), outer);
}

}  // namespace
