#include "agent/core/links.hpp"

#include "platform/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zilk::core;
using testing::ElementsAre;

TEST(Links, PathAndQuery) {
    struct Case {
        const char* link;
        const char* path;
        const char* query;
    };
    const Case cases[] = {
        {"zilk://quit", "quit", ""},
        {"zilk://quit/", "quit", ""},
        {"zilk://quit?x=1", "quit", "x=1"},
        {"zilk://zilk://quit", "quit", ""},
        {"zilk:///quit", "/quit", ""},
        {"zilk://update/?pid=zilk.agent", "update", "pid=zilk.agent"},
        {"zilk://a?b?c", "a", "b?c"},
        {"quit", "quit", ""},
        {"", "", ""},
        {"zilk://start//", "start", ""},
    };
    for (const auto& c : cases) {
        auto target = parse_link(c.link);
        EXPECT_EQ(target.path, c.path) << c.link;
        EXPECT_EQ(target.query, c.query) << c.link;
    }
}

TEST(Links, UpdateProductId) {
    EXPECT_EQ(update_product_id(""), "zilk.launcher");
    EXPECT_EQ(update_product_id("x=1"), "zilk.launcher");
    EXPECT_EQ(update_product_id("pid=zilk.agent"), "zilk.agent");
    EXPECT_EQ(update_product_id("a=1&pid=zilk.agent&pid=x"), "zilk.agent");
    EXPECT_EQ(update_product_id("pid=zilk.agent/"), "zilk.agent/");
    EXPECT_EQ(update_product_id("&&pid="), "");
    EXPECT_EQ(update_product_id("xpid=a&pid=b"), "b");
}

class LinksTest : public testing::Test {
protected:
    LinksTest() : links([this] { ++ended; }) {}

    void make_ready(bool loop_alive = true) {
        links.store_app_handle({[this, loop_alive](int code) {
                                    exit_codes.push_back(code);
                                    return loop_alive;
                                },
                                [this](const std::string& id) { updates.push_back(id); }});
    }

    zilk::test::LogCapture log;
    int ended = 0;
    std::vector<int> exit_codes;
    std::vector<std::string> updates;
    Links links;
};

TEST_F(LinksTest, ReadyLinksAreLoggedAndActedOn) {
    make_ready();
    for (const char* link :
         {"zilk://quit", "zilk://quit/", "zilk://quit?x=1", "zilk://zilk://quit", "quit"}) {
        links.handle(link);
    }
    EXPECT_EQ(exit_codes, std::vector<int>(5, 0));

    exit_codes.clear();
    for (const char* link :
         {"zilk://quitx", "zilk://QUIT", "zilk:///quit", "zilk://start?secret=1", ""}) {
        links.handle(link);
    }
    links.handle("zilk://update/?pid=zilk.agent");
    links.handle("zilk://update");
    EXPECT_TRUE(exit_codes.empty());
    EXPECT_THAT(updates, ElementsAre("zilk.agent", "zilk.launcher"));
    EXPECT_EQ(ended, 0);
    EXPECT_THAT(log.lines(),
                ElementsAre("links: quit", "links: quit", "links: quit", "links: quit",
                            "links: quit", "links: quitx", "links: QUIT", "links: /quit",
                            "links: start", "links: ", "links: update", "links: update"));
}

TEST_F(LinksTest, QuitWhenTheLoopHasGoneEndsTheProcess) {
    make_ready(false);
    links.handle("zilk://quit");
    EXPECT_EQ(ended, 1);
}

TEST_F(LinksTest, BeforeReadyLinksQueueAndAQuitPrefixEndsTheProcess) {
    links.handle("zilk://start");
    links.handle("zilk://zilk://quit"); // not a quit prefix: queued
    links.handle("zilk://update?pid=a");
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(log.lines().empty());

    links.handle("zilk://quitx");
    EXPECT_EQ(ended, 1);
    EXPECT_THAT(log.lines(), ElementsAre("links: quit before starting"));

    make_ready();
    links.flush_pending("zilk://launch");
    EXPECT_THAT(log.lines(), ElementsAre("links: quit before starting", "links: launch",
                                         "links: start", "links: quit", "links: update"));
    EXPECT_EQ(exit_codes, std::vector<int>{0});
    EXPECT_THAT(updates, ElementsAre("a"));

    // The queue was emptied once; later links go straight through.
    links.flush_pending(std::nullopt);
    links.handle("zilk://later");
    EXPECT_EQ(log.lines().back(), "links: later");
    EXPECT_EQ(log.lines().size(), 6u);
}
