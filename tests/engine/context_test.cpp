/*
 * Checks that a Context gives its block a loop, services and an application of its own, and that
 * leaving the block destroys them in a fixed order. The destructors of the helper types append
 * their names to the shared `events`, which the test compares once the scope has closed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/Application.h"
#include "engine/core/Context.h"
#include "engine/core/Files.h"
#include "engine/core/Loop.h"
#include "engine/core/Object.h"

namespace {

std::vector<std::string> events;

struct First {
    ~First() { events.push_back("~First"); }
};
struct Second {
    Second() { eng::Context::current().service<First>(); }  // made first, so ended last
    ~Second() { events.push_back("~Second"); }
};
struct Tracked : eng::Object {
    ~Tracked() override { events.push_back("~Tracked"); }
};
struct App : eng::Application {
    ~App() override { events.push_back("~App"); }
    bool onLaunch() override { return true; }
    void onBackground() override {}
    void onForeground() override {}
};

TEST(Context, OwnsItsServicesAndEndsThemInOrder) {
    events.clear();
    eng::Loop* outerLoop = &eng::Loop::get();
    {
        eng::Context ctx;
        EXPECT_EQ(&eng::Context::current(), &ctx);
        EXPECT_NE(&eng::Loop::get(), outerLoop) << "a new context has its own loop";
        EXPECT_EQ(&ctx.service<Second>(), &ctx.service<Second>());
        EXPECT_EQ(eng::Application::current(), nullptr);
        // The context takes over this raw pointer: the "~App" entry in `events` comes from its
        // teardown, as nothing here deletes the object.
        ctx.adoptApplication(new App);
        EXPECT_NE(eng::Application::current(), nullptr);
        (new Tracked)->autorelease();
        // Set on the inner context's Files. The getter returns folders with a closing slash, hence
        // "/tmp/inner/" in the check after the block.
        eng::Files::get().setWritableFolder("/tmp/inner");
    }
    // Pool first (its objects may still use services), then the application,
    // then the services, last made first.
    EXPECT_EQ(events, (std::vector<std::string>{"~Tracked", "~App", "~Second", "~First"}));
    EXPECT_EQ(&eng::Loop::get(), outerLoop) << "the outer context is current again";
    EXPECT_NE(eng::Files::get().writableFolder(), "/tmp/inner/");
}

}  // namespace
