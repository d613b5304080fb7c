// Every test runs in an engine context of its own, so what one test leaves in
// the engine's services (files, settings, loop, script engine, view,
// application) never reaches the next, in whatever order they run.
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/Context.h"

namespace {

class ContextPerTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { context_ = std::make_unique<eng::Context>(); }
    void OnTestEnd(const ::testing::TestInfo&) override { context_.reset(); }
    std::unique_ptr<eng::Context> context_;
};

const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ContextPerTest);
    return true;
}();

}  // namespace
