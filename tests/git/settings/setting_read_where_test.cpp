// A setting written to (or cleared from) the repository's own configuration is only done when Git
// then reads it: a file Git reads after that configuration (the work tree's config.worktree, a file
// the configuration includes after the key) that sets the key too wins. Each settings command,
// through the dispatcher, against each such file: either Git now reads what was asked (seen in what
// Git does where that is cheap), or the answer is an error naming the file and nothing changed.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "tests/git/settings/settings_support.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using json = nlohmann::json;
using settings_test::write_file;
using test::RepoSession;
using test::TempRepo;
namespace fs = std::filesystem;

// What Git reads for `key` in the repository, every level and file counted; none when unset.
std::optional<std::string> git_reads(const TempRepo& repo, const std::string& key) {
    auto r = repo.git_result({"config", "--get", key});
    if (r.exit_code != 0) return std::nullopt;
    return test::trim_nl(r.out);
}

std::string read_or_none(const fs::path& p) {
    return fs::exists(p) ? test::read_bytes(p) : std::string("<none>");
}

// The error's message: a record's "message", or a plain text answer as it is.
std::string message_of(const CallResult& r) {
    auto j = json::parse(r.value, nullptr, false);
    if (j.is_object() && j.contains("message")) return j["message"].get<std::string>();
    return r.value;
}

// A file Git reads after the repository's own configuration, holding `key` = `value`; the path of
// that file, or nothing for the plain repository.
struct Place {
    const char* name;
    std::function<std::optional<fs::path>(const TempRepo&, const std::string& key, const std::string& value)> put;
};

std::vector<Place> places() {
    return {
        {"the repository's own configuration alone",
         [](const TempRepo&, const std::string&, const std::string&) { return std::optional<fs::path>(); }},
        {"config.worktree",
         [](const TempRepo& repo, const std::string& key, const std::string& value) {
             repo.git({"config", "extensions.worktreeConfig", "true"});
             repo.git({"config", "--worktree", key, value});
             return std::optional<fs::path>(repo.path() / ".git/config.worktree");
         }},
        {"an include after the key",
         [](const TempRepo& repo, const std::string& key, const std::string& value) {
             const fs::path file = repo.path() / ".git/extra.cfg";
             repo.git({"config", "--file", file.string(), key, value});
             repo.git({"config", "--add", "include.path", "extra.cfg"});
             return std::optional<fs::path>(file);
         }},
        {"an includeIf gitdir: after the key",
         [](const TempRepo& repo, const std::string& key, const std::string& value) {
             const fs::path file = repo.path() / "when.cfg";
             repo.git({"config", "--file", file.string(), key, value});
             repo.git({"config", "--add", "includeIf.gitdir:" + (repo.path() / ".git").string() + ".path",
                       file.string()});
             return std::optional<fs::path>(file);
         }},
    };
}

struct Setting {
    const char* name;
    std::string key;
    // The value the repository's own configuration holds before the call, and the other file's.
    std::string old_value;
    std::string place_value;
    std::function<CallResult(RepoSession&)> call;
    // What Git reads once the call has done what it was asked; none for a clear.
    std::function<std::optional<std::string>(const RepoSession&)> asked;
    // What Git does with it, where that is cheap to see; a test failure otherwise.
    std::function<void(RepoSession&)> behaves = [](RepoSession&) {};
};

CallResult signing(RepoSession& s, const std::string& key, bool enabled) {
    return s.host.call("git_gpg_set_signing_key",
                       json({{"repoId", s.repo_id}, {"key", key}, {"enabled", enabled}}).dump());
}

std::string last_commit(RepoSession& s, const std::string& format) {
    s.repo.git({"commit", "-q", "--allow-empty", "-m", "probe"});
    return test::trim_nl(s.repo.git({"log", "-1", "--format=" + format}));
}

std::vector<Setting> settings() {
    const auto managed = [](const RepoSession& s) {
        return std::optional<std::string>((s.repo.path() / ".git/larchbow/commit-template.txt").string());
    };
    return {
        {"signing off", "commit.gpgsign", "true", "yes", [](RepoSession& s) { return signing(s, "", false); },
         [](const RepoSession&) { return std::optional<std::string>("false"); },
         // A commit is made unsigned: with signing on it would fail, there being no key.
         [](RepoSession& s) { EXPECT_EQ(last_commit(s, "%G?"), "N"); }},
        {"signing on", "commit.gpgsign", "false", "off", [](RepoSession& s) { return signing(s, "ABCDEF0123456789", true); },
         [](const RepoSession&) { return std::optional<std::string>("true"); },
         // Git now tries to sign, with a key that is not there.
         [](RepoSession& s) {
             EXPECT_NE(s.repo.git_result({"commit", "-q", "--allow-empty", "-m", "probe"}).exit_code, 0);
         }},
        {"template set", "commit.template", "/nowhere/old-template.txt", "/nowhere/other-template.txt",
         [](RepoSession& s) { return s.call("git_commit_template_set", {{"content", "Subject\n"}}); }, managed},
        {"template clear", "commit.template", "/nowhere/old-template.txt", "/nowhere/other-template.txt",
         [](RepoSession& s) { return s.call("git_commit_template_set", {{"content", nullptr}}); },
         [](const RepoSession&) { return std::optional<std::string>(); }},
        {"hooks path set", "core.hooksPath", "old-hooks", "other-hooks",
         [](RepoSession& s) {
             write_file(s.repo.path() / "new-hooks/post-commit", "#!/bin/sh\ntouch \"$PWD/.git/new-hook-ran\"\n",
                        0755);
             return s.call("git_repo_set_hooks_path", {{"path", "new-hooks"}});
         },
         [](const RepoSession&) { return std::optional<std::string>("new-hooks"); },
         [](RepoSession& s) {
             last_commit(s, "%H");
             EXPECT_TRUE(fs::exists(s.repo.path() / ".git/new-hook-ran"));
         }},
        {"hooks path clear", "core.hooksPath", "old-hooks", "other-hooks",
         [](RepoSession& s) { return s.call("git_repo_set_hooks_path", {{"path", nullptr}}); },
         [](const RepoSession&) { return std::optional<std::string>(); }},
        {"identity set", "user.name", "Old Name", "Other Name",
         [](RepoSession& s) {
             return s.call("git_set_identity",
                           {{"name", "New Name"}, {"email", "new@example.com"}, {"profile_id", "p-1"}});
         },
         [](const RepoSession&) { return std::optional<std::string>("New Name"); },
         [](RepoSession& s) { EXPECT_EQ(last_commit(s, "%an <%ae>"), "New Name <new@example.com>"); }},
    };
}

// Every file a command could have written, with its bytes.
std::map<fs::path, std::string> snapshot(const TempRepo& repo, const std::optional<fs::path>& place) {
    std::map<fs::path, std::string> files;
    for (const fs::path& p : {repo.path() / ".git/config", repo.path() / ".git/larchbow/commit-template.txt"})
        files[p] = read_or_none(p);
    if (place) files[*place] = read_or_none(*place);
    return files;
}

TEST(SettingReadWhere, EachSettingAgainstEachFileGitReadsAfterTheRepositorysOwn) {
    for (const auto& place : places()) {
        for (const auto& setting : settings()) {
            SCOPED_TRACE(std::string(setting.name) + " with " + place.name);
            RepoSession s;
            s.repo.git({"config", "--local", setting.key, setting.old_value});
            const auto file = place.put(s.repo, setting.key, setting.place_value);
            const auto before = snapshot(s.repo, file);
            const auto read_before = git_reads(s.repo, setting.key);
            ASSERT_EQ(read_before, file ? setting.place_value : setting.old_value);

            const auto r = setting.call(s);
            if (r.ok) {
                // Done only where Git reads what was asked.
                EXPECT_EQ(git_reads(s.repo, setting.key), setting.asked(s)) << r.value;
                setting.behaves(s);
                continue;
            }
            // Refused: in words that name the file that wins, and with nothing changed.
            if (!file) {
                ADD_FAILURE() << "the plain repository is refused: " << r.value;
                continue;
            }
            const std::string message = message_of(r);
            EXPECT_NE(message.find(file->string()), std::string::npos) << message;
            EXPECT_NE(message.find(setting.key), std::string::npos) << message;
            EXPECT_EQ(snapshot(s.repo, file), before);
            EXPECT_EQ(git_reads(s.repo, setting.key), read_before);
        }
    }
}

// Each file of the table refuses every command here (the written value always differs), so a check
// that lets one through fails this, not only the table.
TEST(SettingReadWhere, AFileReadAfterTheKeyIsNamedInTheRefusal) {
    for (const auto& place : places()) {
        RepoSession s;
        s.repo.git({"config", "--local", "core.hooksPath", "old-hooks"});
        const auto file = place.put(s.repo, "core.hooksPath", "other-hooks");
        fs::create_directories(s.repo.path() / "new-hooks");
        const auto r = s.call("git_repo_set_hooks_path", {{"path", "new-hooks"}});
        SCOPED_TRACE(place.name);
        if (!file) {
            EXPECT_TRUE(r.ok) << r.value;
            continue;
        }
        test::expect_error(r, {"git_command_failed",
                               "core.hooksPath is set in " + file->string() +
                                   ", which Git reads after the repository's config",
                               std::nullopt, s.repo_id});
        EXPECT_EQ(git_reads(s.repo, "core.hooksPath"), "other-hooks");
    }
}

// The lines of the repository's own configuration file, includes not followed.
std::string own_lines(const TempRepo& repo) {
    return repo.git({"config", "--local", "--list"});
}

// Where the repository's file holds no line of the key and only an included file sets it, Git
// places the new line (in the key's section where there is one, before the include, or at the end):
// it is read back, and where it lost every key the command wrote goes back as it was.
struct LineCase {
    const char* name;
    // Makes the files; the file whose value may win.
    std::function<fs::path(const TempRepo&)> put;
    std::function<CallResult(RepoSession&)> call;
    std::string key;
    // What Git reads once the call is done: its value after a success, or the other file's.
    std::optional<std::string> reads;
    bool ok;
};

fs::path include_setting(const TempRepo& repo, const std::string& key, const std::string& value) {
    const fs::path file = repo.path() / ".git/inc.cfg";
    repo.git({"config", "--file", file.string(), key, value});
    repo.git({"config", "--add", "include.path", "inc.cfg"});
    return file;
}

// The repository's own hooks path in a section of its own after the include's.
fs::path own_hooks_path_after_include(const TempRepo& repo) {
    const fs::path file = include_setting(repo, "core.hooksPath", "inc-hooks");
    std::ofstream(repo.path() / ".git/config", std::ios::app) << "[core]\n\thooksPath = own-hooks\n";
    return file;
}

CallResult new_hooks_path(RepoSession& s) {
    fs::create_directories(s.repo.path() / "new-hooks");
    return s.call("git_repo_set_hooks_path", {{"path", "new-hooks"}});
}

CallResult identity(RepoSession& s) {
    return s.call("git_set_identity", {{"name", "New Name"}, {"email", "new@example.com"}, {"profile_id", "p-2"}});
}

std::vector<LineCase> line_cases() {
    return {
        {"a name the repository's file has no section for: written at its end, after the include",
         [](const TempRepo& repo) { return include_setting(repo, "user.name", "Included Name"); }, identity,
         "user.name", "New Name", true},
        {"a name written into the section before the include: lost, and the e-mail goes back too",
         [](const TempRepo& repo) {
             repo.git({"config", "--local", "user.email", "old@example.com"});
             return include_setting(repo, "user.name", "Included Name");
         },
         identity, "user.name", "Included Name", false},
        {"a hooks path written into the core section before the include: lost",
         [](const TempRepo& repo) { return include_setting(repo, "core.hooksPath", "inc-hooks"); },
         new_hooks_path,
         "core.hooksPath", "inc-hooks", false},
        {"a template only config.worktree sets: refused before the template is written",
         [](const TempRepo& repo) {
             repo.git({"config", "extensions.worktreeConfig", "true"});
             repo.git({"config", "--worktree", "commit.template", "/nowhere/wt.txt"});
             return repo.path() / ".git/config.worktree";
         },
         [](RepoSession& s) { return s.call("git_commit_template_set", {{"content", "Subject\n"}}); },
         "commit.template", "/nowhere/wt.txt", false},
        {"a hooks path the repository's file sets after an include: written where it wins",
         own_hooks_path_after_include,
         new_hooks_path,
         "core.hooksPath", "new-hooks", true},
        {"clearing a hooks path set after an include: the include's would be read",
         own_hooks_path_after_include,
         [](RepoSession& s) { return s.call("git_repo_set_hooks_path", {{"path", nullptr}}); }, "core.hooksPath",
         "own-hooks", false},
        {"signing off where config.worktree already has it off: what was asked",
         [](const TempRepo& repo) {
             repo.git({"config", "--local", "commit.gpgsign", "true"});
             repo.git({"config", "extensions.worktreeConfig", "true"});
             repo.git({"config", "--worktree", "commit.gpgsign", "false"});
             return repo.path() / ".git/config.worktree";
         },
         [](RepoSession& s) { return signing(s, "", false); }, "commit.gpgsign", "false", true},
    };
}

TEST(SettingReadWhere, WhereOnlyTheWrittenLinesPlaceDecidesItIsReadBack) {
    for (const auto& c : line_cases()) {
        SCOPED_TRACE(c.name);
        RepoSession s;
        const fs::path file = c.put(s.repo);
        const std::string own_before = own_lines(s.repo);
        const auto r = c.call(s);
        EXPECT_EQ(git_reads(s.repo, c.key), c.reads);
        if (c.ok) {
            EXPECT_TRUE(r.ok) << r.value;
            continue;
        }
        if (r.ok) {
            ADD_FAILURE() << "answered done";
            continue;
        }
        const std::string message = message_of(r);
        EXPECT_NE(message.find(c.key), std::string::npos) << message;
        EXPECT_NE(message.find(file.string()), std::string::npos) << message;
        EXPECT_EQ(own_lines(s.repo), own_before);
        EXPECT_FALSE(fs::exists(s.repo.path() / ".git/larchbow/commit-template.txt"));
    }
}

}  // namespace
}  // namespace lb
