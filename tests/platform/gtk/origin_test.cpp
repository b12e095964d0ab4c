// Which page addresses are the application's own: only those take calls and stay in a window.
#include <gtest/gtest.h>

#include "src/platform/gtk/shell_impl.h"

namespace lb::gtk {
namespace {

TEST(AppOrigin, OnlyOurOwnPages) {
    for (const char* uri : {"app://localhost/index.html", "app://localhost/", "app://localhost",
                            "app://localhost?x=1", "app://localhost#top", "app://localhost/assets/main.js"})
        EXPECT_TRUE(is_app_uri(uri)) << uri;
    for (const char* uri : {"app://localhost.example.com/", "app://localhostx/", "app://other/index.html",
                            "http://localhost/index.html", "https://app//localhost/", "about:blank", "",
                            "APP://localhost/", "data:text/html,app://localhost/"})
        EXPECT_FALSE(is_app_uri(uri)) << uri;
}

}  // namespace
}  // namespace lb::gtk
