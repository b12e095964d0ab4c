// The browser opener's child: a stand-in xdg-open on PATH notes what it was given.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "src/platform/browser.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

std::string whole_file_of(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(BrowserOpener, TheOpenerInheritsNoDescriptorOfOurs) {
    test::TempDir bin;
    const auto fds = bin.path() / "fds";
    const auto args = bin.path() / "args";
    const auto opener = bin.path() / "xdg-open";
    // The shell's own descriptors, one number a line (the shell's glob reads its own table).
    std::ofstream(opener) << "#!/bin/sh\nfor f in /proc/$$/fd/*; do echo \"${f##*/}\"; done > '" << fds.string()
                          << "'\nprintf '%s' \"$1\" > '" << args.string() << "'\nexit 0\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    test::ScopedEnv path{"PATH", bin.path().string() + ":" + std::string(std::getenv("PATH"))};

    // A descriptor a library opened without close-on-exec, at a number no shell uses itself.
    const int plain = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(plain, 0);
    const int leaked = ::fcntl(plain, F_DUPFD, 213);
    ::close(plain);
    ASSERT_EQ(leaked, 213);

    const auto opened = open_in_browser("https://example.invalid/a b?c=1&d");
    ::close(leaked);
    ASSERT_TRUE(opened) << opened.error().text;
    EXPECT_EQ(whole_file_of(args), "https://example.invalid/a b?c=1&d");
    const auto listed = "\n" + whole_file_of(fds);
    EXPECT_NE(listed.find("\n0\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("\n213\n"), std::string::npos) << listed;
}

}  // namespace
}  // namespace lb
