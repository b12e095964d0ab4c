// Git's listing of where each value of a key stands, read from the output of the real Git over a
// repository with a value in each kind of file, and where a written value stands among them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "src/git/process/own_config.h"
#include "tests/support/git_helpers.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

namespace fs = std::filesystem;
using test::TempRepo;

TEST(OwnConfigListing, EachValueWithItsScopeFileAndKeyInReadingOrder) {
    TempRepo repo;
    repo.git({"config", "--local", "user.name", "Own Name"});
    // A value that holds a line break, and a key without "= value".
    std::ofstream(repo.path() / ".git/inc.cfg") << "[user]\n\tname = \"two\\nlines\"\n[commit]\n\tgpgsign\n";
    repo.git({"config", "--add", "include.path", "inc.cfg"});
    repo.git({"config", "extensions.worktreeConfig", "true"});
    repo.git({"config", "--worktree", "user.name", "Work Tree Name"});
    const auto out = repo.git({"config", "--show-scope", "--show-origin", "-z", "--get-regexp",
                               "^(user\\.name|commit\\.gpgsign)$"});

    const auto listed = parse_config_listing(out);
    std::vector<std::string> got;
    for (const auto& v : listed)
        got.push_back(v.scope + "|" + v.origin + "|" + v.key + "|" + (v.value ? *v.value : "<none>"));
    EXPECT_EQ(got, (std::vector<std::string>{
                       // The user's configuration made for the tests.
                       "global|file:" + std::string(std::getenv("GIT_CONFIG_GLOBAL")) + "|user.name|Test User",
                       "local|file:.git/config|user.name|Own Name",
                       "local|file:.git/inc.cfg|user.name|two\nlines",
                       "local|file:.git/inc.cfg|commit.gpgsign|<none>",
                       "worktree|file:.git/config.worktree|user.name|Work Tree Name",
                   }));
    // A listing cut short keeps the values before the cut.
    EXPECT_EQ(parse_config_listing(out.substr(0, out.size() - 3)).size(), listed.size() - 1);
}

ConfigValueAt at(ConfigPlace place, std::string value) {
    return ConfigValueAt{place, "f", std::move(value)};
}

TEST(OwnConfigJudge, WhereAWrittenOrClearedValueStands) {
    using enum ConfigPlace;
    struct Case {
        const char* name;
        std::vector<ConfigValueAt> values;
        std::optional<std::string> write;
        ConfigVerdict::Kind kind;
    };
    const std::vector<Case> cases = {
        {"nothing anywhere", {}, "v", ConfigVerdict::Read},
        {"the user's value only", {at(Earlier, "u")}, "v", ConfigVerdict::Read},
        {"an include before the own line", {at(Included, "i"), at(Own, "o")}, "v", ConfigVerdict::Read},
        {"an include after the own line", {at(Own, "o"), at(Included, "i")}, "v", ConfigVerdict::Refused},
        {"the same value after the own line", {at(Own, "o"), at(Included, "v")}, "v", ConfigVerdict::Read},
        {"config.worktree, no own line", {at(Worktree, "w")}, "v", ConfigVerdict::Refused},
        {"only an include", {at(Earlier, "u"), at(Included, "i")}, "v", ConfigVerdict::Unsure},
        {"the command line's is none of the repository's", {at(Own, "o"), at(Outside, "c")}, "v",
         ConfigVerdict::Read},
        {"clear: the own line alone", {at(Earlier, "u"), at(Own, "o")}, std::nullopt, ConfigVerdict::Read},
        {"clear: an include before the own line", {at(Included, "i"), at(Own, "o")}, std::nullopt,
         ConfigVerdict::Refused},
        {"clear: config.worktree", {at(Own, "o"), at(Worktree, "w")}, std::nullopt, ConfigVerdict::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judge_own_config_change(c.values, c.write).kind, c.kind);
    }
}

}  // namespace
}  // namespace lb
