// Tags, remotes and reference resolution through the real dispatcher on real repositories; local
// bare repositories stand in for remotes.
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include "src/git/command/repo_command.h"
#include "src/git/process/repo.h"
#include "tests/support/git_helpers.h"
#include "tests/support/headless_program.h"
#include "tests/support/repo_session.h"

namespace lb {
namespace {

using nlohmann::json;
using test::expect_error;
using test::git_in;
using test::RepoSession;
using test::TempDir;
using test::TempRepo;
using test::trim_nl;

using lb::test::kUnknownId;

// A session whose repository has two commits on main.
struct Repo : RepoSession {
    // Full commit ids. second is the child of first and the tip of main, so HEAD~1 means first.
    std::string first, second;

    Repo() {
        first = repo.commit_file("f.txt", "1", "first");
        second = repo.commit_file("f.txt", "2", "second");
    }
    // Gives back the answer as raw text rather than parsed JSON, so a test can compare it byte for
    // byte, key order included. A failed call is recorded but does not stop the test.
    std::string ok_text(std::string_view cmd, json req = json::object()) {
        auto r = call(cmd, std::move(req));
        EXPECT_TRUE(r.ok) << cmd << ": " << r.value;
        return r.value;
    }
};

void expect_invalid(const CallResult& r, std::string_view message) {
    expect_error(r, {"invalid_argument", message});
}

TEST(GitTags, CreateLightweightAndAnnotatedThenListAndDelete) {
    Repo r;
    // Names as sent: Git refuses one with blanks around it rather than make "light" of it.
    EXPECT_EQ(r.err("git_tag_create", {{"name", " light "}})["git_stderr"],
              "fatal: ' light ' is not a valid tag name.\n");
    // Ten digits of the id are enough for the ref. The tag has to land on first, not on HEAD,
    // which is second.
    EXPECT_EQ(r.ok_text("git_tag_create", {{"name", "light"}, {"ref", r.first.substr(0, 10)}}),
              R"({"repo_id":")" + r.repo_id + R"(","ok":true})");
    // A message alone makes the tag annotated, without the "annotated" flag, and with no "ref" it
    // lands on HEAD, here second.
    r.ok("git_tag_create", {{"name", "v1.0"}, {"message", "  Release one  "}});
    r.ok("git_tag_create", {{"name", "v0.9"}, {"annotated", true}, {"message", "older"}, {"ref", "HEAD~1"}});

    auto list = r.ok("git_tag_list");
    std::map<std::string, json> m;
    // Keyed by name, so the checks below do not depend on the order of the listing. The size check
    // after it would also catch two entries with one name.
    for (const auto& t : list["tags"]) m[t["name"].get<std::string>()] = t;
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m["light"]["is_annotated"], false);
    EXPECT_FALSE(m["light"].contains("message"));
    EXPECT_FALSE(m["light"].contains("tagger"));
    // rev-parse turns the listed id into a full one, so this holds whether the list gives a short
    // or a full id.
    EXPECT_EQ(r.repo.git({"rev-parse", m["light"]["sha"].get<std::string>()}), r.first + "\n");
    EXPECT_EQ(m["v1.0"]["is_annotated"], true);
    // As Git keeps it: its cleanup takes the blanks off the end of a line, not off its start.
    EXPECT_EQ(m["v1.0"]["message"], "  Release one");
    EXPECT_EQ(m["v1.0"]["tagger"], (json{{"name", "Test User"}, {"email", "test@example.com"}}));
    // An annotated tag is an object of its own, and ^{commit} steps from it to the commit it
    // points at.
    EXPECT_EQ(trim_nl(r.repo.git({"rev-parse", "v1.0^{commit}"})), r.second);
    EXPECT_EQ(trim_nl(r.repo.git({"rev-parse", "v0.9^{commit}"})), r.first);

    // The name passes the argument checks and it is Git that refuses the duplicate, so the error
    // carries the repository's id as well as the command that failed.
    auto again = r.err("git_tag_create", {{"name", "v1.0"}});
    EXPECT_EQ(again["message"], "git tag failed");
    EXPECT_EQ(again["repo_id"], r.repo_id);

    expect_invalid(r.call("git_tag_delete", {{"name", "v1.0"}, {"confirm", false}}),
                   "destructive operation requires confirm: true");
    // The tag " v1.0 " is not there, and "v1.0" stays: Git's own refusal.
    auto padded = r.err("git_tag_delete", {{"name", " v1.0 "}, {"confirm", true}});
    EXPECT_EQ(padded["git_stderr"], "error: tag ' v1.0 ' not found.\n");
    EXPECT_EQ(trim_nl(r.repo.git({"tag", "-l", "v1.0"})), "v1.0");
    r.ok("git_tag_delete", {{"name", "v1.0"}, {"confirm", true}});
    EXPECT_EQ(r.repo.git({"tag", "-l", "v1.0"}), "");
    // Deleting a tag that is already gone is an error, not a silent success.
    auto gone = r.err("git_tag_delete", {{"name", "v1.0"}, {"confirm", true}});
    EXPECT_EQ(gone["code"], "git_command_failed");
}

// The message reaches Git on standard input: any length fits, and Git stores the same bytes as it
// does for a "-m" message (its clean-up of comment lines and blank lines included).
TEST(GitTags, MessageOfAnyLengthAndTheSameBytesAsGitTagM) {
    Repo r;
    // 204,800 bytes, more than the 128 KiB that Linux allows for a single program argument, so a
    // message passed with "-m" would not get through there.
    std::string big(200 * 1024, 'm');
    big += "\nend";
    r.ok("git_tag_create", {{"name", "big"}, {"message", big}});
    // The first line break is the one Git ends the stored message with, the second ends the
    // for-each-ref record.
    EXPECT_EQ(r.repo.git({"for-each-ref", "--format=%(contents)", "refs/tags/big"}), big + "\n\n");

    // The expected bytes are not written out here. Git makes a twin tag from each message with
    // "-m", so the check follows whatever clean-up the installed Git applies.
    const std::string messages[] = {
        "plain",
        "subject\n\nbody line\n  indented\n",
        "a\n# not a comment for us\nb",
        "trailing   \nspaces\t\n\n\n\nafter blanks",
        "-F looks like an option",
        "unicode \xE2\x80\xA1 \xC3\xBC",
    };
    int i = 0;
    for (const auto& msg : messages) {
        const auto ours = "ours" + std::to_string(i);
        // The counter moves on here, after "ours" has read it, so both tags of a pair get the same
        // number: ours0 and theirs0, then ours1 and theirs1.
        const auto theirs = "theirs" + std::to_string(i++);
        r.ok("git_tag_create", {{"name", ours}, {"message", msg}});
        r.repo.git({"tag", "-a", theirs, "-m", msg});
        EXPECT_EQ(r.repo.git({"for-each-ref", "--format=%(contents)", "refs/tags/" + ours}),
                  r.repo.git({"for-each-ref", "--format=%(contents)", "refs/tags/" + theirs}))
            << msg;
    }
}

// The repository id is unknown on purpose. An argument error in place of "repo_not_found" shows
// that the arguments are checked before the repository is looked up.
TEST(GitTags, ValidationRunsNothing) {
    RepoSession s;
    auto create = [&](json req) {
        req["repo_id"] = kUnknownId;
        return s.call("git_tag_create", req);
    };
    expect_invalid(create({{"name", " "}}), "tag name must not be empty");
    expect_invalid(create({{"name", "-f"}}), "Tag name must not start with \"-\"");
    // The message is missing too, yet the error is about the ref: the ref is checked before the
    // message rule.
    expect_invalid(create({{"name", "t"}, {"ref", "-x"}, {"annotated", true}}),
                   "Ref must not start with \"-\"");
    // A message of blanks counts as no message.
    expect_invalid(create({{"name", "t"}, {"annotated", true}, {"message", "  "}}),
                   "An annotated tag needs a message");
    // The empty name is wrong as well, but the missing confirmation is reported first.
    expect_invalid(s.call("git_tag_delete", {{"repo_id", kUnknownId}, {"name", ""}, {"confirm", false}}),
                   "destructive operation requires confirm: true");
    expect_invalid(s.call("git_tag_delete", {{"repo_id", kUnknownId}, {"name", "-d"}, {"confirm", true}}),
                   "Tag name must not start with \"-\"");
    // With nothing wrong in the arguments, the unknown id is what fails.
    EXPECT_EQ(s.err("git_tag_list", {{"repo_id", kUnknownId}})["code"], "repo_not_found");

    // The repository has a commit but no tags, and the list is then an empty array, not null or a
    // missing key.
    s.repo.commit_file("x", "1", "x");
    auto list = s.call("git_tag_list");
    EXPECT_EQ(list.value, R"({"repo_id":")" + s.repo_id + R"(","tags":[]})");
}

TEST(GitRemotes, AddRepointAndRemoveAnswerTheFreshList) {
    Repo r;
    TempDir remotes;
    // The blank in the path shows that the URL reaches Git as one argument and comes back whole in
    // the list.
    auto a = remotes.path() / "with space" / "a.git";
    auto b = remotes.path() / "b.git";
    std::filesystem::create_directories(a.parent_path());
    test::run(remotes.path(), {"git", "init", "-q", "--bare", a.string()});
    test::run(remotes.path(), {"git", "init", "-q", "--bare", b.string()});

    EXPECT_EQ(r.ok_text("git_remote_list"), R"({"repo_id":")" + r.repo_id + R"(","remotes":[]})");

    // The name as sent: Git refuses one with blanks around it.
    EXPECT_EQ(r.err("git_remote_add", {{"name", " origin "}, {"url", a.string()}})["git_stderr"],
              "fatal: ' origin ' is not a valid remote name\n");
    auto added = r.ok("git_remote_add", {{"name", "origin"}, {"url", a.string()}});
    EXPECT_EQ(added["remotes"],
              (json::array({{{"name", "origin"}, {"fetch_url", a.string()}, {"push_url", a.string()}}})));
    auto second = r.ok("git_remote_add", {{"name", "Upstream"}, {"url", b.string()}});
    ASSERT_EQ(second["remotes"].size(), 2u);
    // The list is in byte order, where "U" (0x55) comes before "o" (0x6F). Order of adding, or an
    // order that ignores case, would put "origin" first.
    EXPECT_EQ(second["remotes"][0]["name"], "Upstream");

    auto dup = r.err("git_remote_add", {{"name", "origin"}, {"url", b.string()}});
    EXPECT_EQ(dup["message"], "git remote failed");
    EXPECT_EQ(dup["repo_id"], r.repo_id);

    auto moved = r.ok("git_remote_set_url", {{"name", "origin"}, {"url", b.string()}});
    // "origin" is at index 1 because "Upstream" sorts before it.
    EXPECT_EQ(moved["remotes"][1]["fetch_url"], b.string());
    EXPECT_EQ(trim_nl(r.repo.git({"config", "remote.origin.url"})), b.string());

    // The new URL is usable: a push through it lands in the bare repository.
    r.repo.git({"push", "-q", "origin", "main"});
    // Asks the bare repository itself, so this does not rest on what the local repository believes
    // it pushed.
    EXPECT_EQ(trim_nl(git_in(b, {"rev-parse", "main"})), r.second);

    auto removed = r.ok_text("git_remote_remove", {{"name", "Upstream"}});
    auto removed_json = json::parse(removed);
    ASSERT_EQ(removed_json["remotes"].size(), 1u);
    EXPECT_EQ(removed_json["remotes"][0]["name"], "origin");
    // The answer to a removal has to be the same text as a listing asked for right after it.
    EXPECT_EQ(r.ok_text("git_remote_list"), removed);

    auto nothing = r.err("git_remote_remove", {{"name", "nope"}});
    EXPECT_EQ(nothing["repo_id"], r.repo_id);
}

// Each call breaks one rule or more, and the message shows which rule is checked first: empty
// name, then empty URL, then a leading dash in the name. The unknown id would be reported only
// after all of these.
TEST(GitRemotes, ValidationOrder) {
    RepoSession s;
    auto add = [&](const char* cmd, const char* name, const char* url) {
        return s.call(cmd, {{"repo_id", kUnknownId}, {"name", name}, {"url", url}});
    };
    for (const char* cmd : {"git_remote_add", "git_remote_set_url"}) {
        expect_invalid(add(cmd, "", ""), "remote name must not be empty");
        // Both arguments are bad. The blank URL is reported ahead of the dash in the name.
        expect_invalid(add(cmd, "-x", " "), "remote url must not be empty");
        expect_invalid(add(cmd, "-x", "/u"), "Remote name must not start with \"-\"");
        auto r = add(cmd, "o", "-u");  // the URL has no dash rule
        EXPECT_EQ(json::parse(r.value)["code"], "repo_not_found") << r.value;
    }
    expect_invalid(s.call("git_remote_remove", {{"repo_id", kUnknownId}, {"name", " \t"}}),
                   "remote name must not be empty");
    expect_invalid(s.call("git_remote_remove", {{"repo_id", kUnknownId}, {"name", "--all"}}),
                   "Remote name must not start with \"-\"");
}

TEST(GitResolveRef, BranchTagRemoteBranchCommitAndNowhere) {
    Repo r;
    TempDir remotes;
    auto one = remotes.path() / "one.git";
    auto two = remotes.path() / "two.git";
    test::run(remotes.path(), {"git", "init", "-q", "--bare", one.string()});
    test::run(remotes.path(), {"git", "init", "-q", "--bare", two.string()});
    r.repo.git({"remote", "add", "one", one.string()});
    r.repo.git({"remote", "add", "two", two.string()});
    // "shared" exists locally at second and on remote one at first; "remote-only" only on two.
    r.repo.git({"push", "-q", "one", r.first + ":refs/heads/shared"});
    r.repo.git({"push", "-q", "two", r.first + ":refs/heads/remote-only"});
    r.repo.git({"fetch", "-q", "--all"});
    r.repo.git({"branch", "shared", r.second});
    r.repo.git({"tag", "-a", "ann", "-m", "annotated", r.first});
    r.repo.git({"tag", "light", r.second});
    auto tree = trim_nl(r.repo.git({"rev-parse", "HEAD^{tree}"}));
    // A tag may point at something other than a commit. This one names a tree, so there is no
    // commit to resolve it to.
    r.repo.git({"tag", "treetag", tree});

    // An empty sha stands for a successful answer whose "sha" is null: a name that leads nowhere
    // is not an error.
    struct Case {
        const char* kind;
        std::string name;
        std::optional<std::string> sha;
    };
    // "shared" must give second, the local branch, although one/shared is at first. "remote-only"
    // has no local branch and falls back to the remote one. " shared " is not trimmed, so it finds
    // nothing. "ann" gives the commit it points at, not the id of the tag object.
    const Case cases[] = {
        {"branch", "shared", r.second},
        {"branch", " shared ", std::nullopt},
        {"branch", "remote-only", r.first},
        {"branch", "main", r.second},
        {"branch", "nowhere", std::nullopt},
        {"branch", "a name", std::nullopt},
        {"tag", "ann", r.first},
        {"tag", "light", r.second},
        {"tag", "treetag", std::nullopt},
        {"tag", "missing", std::nullopt},
        {"commit", r.first.substr(0, 12), r.first},
        {"commit", r.second, r.second},
        {"commit", "0000000000000000000000000000000000000000", std::nullopt},
    };
    for (const auto& c : cases) {
        auto a = r.ok("git_resolve_ref", {{"kind", c.kind}, {"name", c.name}});
        EXPECT_EQ(a["repo_id"], r.repo_id);
        if (c.sha) {
            EXPECT_EQ(a["sha"], *c.sha) << c.kind << " " << c.name;
        } else {
            EXPECT_TRUE(a["sha"].is_null()) << c.kind << " " << c.name << ": " << a;
        }
    }
    // A tag named as the start of the first commit's id, which Git would take over that commit.
    const std::string start = r.first.substr(0, 7);
    // The seven digits now have two meanings: as a short id they mean first, as a tag name second.
    // The call has to fail rather than pick one, and the full id below still works.
    r.repo.git({"tag", start, r.second});
    auto both = r.err("git_resolve_ref", {{"kind", "commit"}, {"name", start}});
    EXPECT_EQ(both["code"], "invalid_argument");
    EXPECT_EQ(both["message"], "'" + start + "' names both object " + r.first + " and refs/tags/" + start +
                                   ": send the full name");
    EXPECT_EQ(r.ok("git_resolve_ref", {{"kind", "commit"}, {"name", r.first}})["sha"], r.first);
}

TEST(GitResolveRef, InvalidNamesAndUnknownKind) {
    RepoSession s;
    for (const char* kind : {"branch", "tag", "commit"}) {
        // Empty, blank, leading dash and "..": each is refused for all three kinds, before the
        // unknown repository id matters.
        for (const char* name : {"", "   ", "-x", "a..b"}) {
            expect_invalid(
                s.call("git_resolve_ref", {{"repo_id", kUnknownId}, {"kind", kind}, {"name", name}}),
                "invalid ref name");
        }
    }
    // Sound ref names, but the "commit" kind does not take names. As a branch, "main" is accepted.
    for (const char* name : {"HEAD", "main"}) {
        expect_invalid(
            s.call("git_resolve_ref", {{"repo_id", kUnknownId}, {"kind", "commit"}, {"name", name}}),
            "invalid ref name");
    }
    // An unknown kind fails while the request is being decoded, so the answer is plain text and
    // not an error object. The check covers the start of the text and leaves the decoder's own
    // wording open.
    auto bad_kind = s.host.call("git_resolve_ref", R"({"req":{"repo_id":"x","kind":"remote","name":"m"}})");
    EXPECT_FALSE(bad_kind.ok);
    EXPECT_EQ(bad_kind.value.rfind("invalid args `req` for command `git_resolve_ref`: ", 0), 0u)
        << bad_kind.value;
}

TEST(GitResolveRef, AmbiguousShortIdResolvesNowhere) {
    Repo r;
    // A thousand commits in one fast-import run; their ids are fixed by their content, and two of them
    // share a 4-digit prefix.
    std::string stream;
    // 1000 commits make 499,500 pairs over 65,536 possible 4-digit prefixes, so about seven shared
    // ones are to be expected. With far fewer commits there might be none.
    for (int i = 0; i < 1000; ++i) {
        auto msg = "c" + std::to_string(i);
        // "data" must be followed by the exact byte count of the message: 3 for "c10". A wrong
        // count would make fast-import misread the rest of the stream.
        stream += "commit refs/heads/many\ncommitter T <t@x> 1700000000 +0000\ndata " +
                  std::to_string(msg.size()) + "\n" + msg + "\n\n";
    }
    r.repo.git({"fast-import", "--quiet"}, stream);
    std::map<std::string, int> prefixes;
    std::string shared;
    std::istringstream ids(r.repo.git({"rev-list", "many"}));
    // Stops at the first prefix seen twice. Four digits is the shortest abbreviation Git accepts,
    // so the id is refused for being ambiguous and not for its length.
    for (std::string sha; std::getline(ids, sha) && shared.empty();) {
        if (++prefixes[sha.substr(0, 4)] == 2) shared = sha.substr(0, 4);
    }
    ASSERT_FALSE(shared.empty());
    auto a = r.ok("git_resolve_ref", {{"kind", "commit"}, {"name", shared}});
    EXPECT_TRUE(a["sha"].is_null()) << a;
}

// Writes wait for the repository's queue and hold it; a listing waits behind writes queued before
// it; resolution joins no queue at all.
TEST(BranchQueueRules, WritesQueueReadsFollowResolveSkips) {
    Repo r;
    // The handle gives the test the lock that the commands on this repository queue for. Holding
    // it below keeps them waiting.
    auto h = resolve_repo(r.host.app(), r.repo_id);
    ASSERT_TRUE(h.has_value());
    auto& lock = *h->lock;
    auto held = lock.acquire();

    // Sized up front and not resized later, since the callbacks write into their slots through a
    // reference to this vector.
    std::vector<CallResult> answers(2);
    auto submit = [&](std::size_t slot, const char* cmd, json req) {
        req["repo_id"] = r.repo_id;
        r.host.submit(cmd, json{{"req", req}}.dump(), "main",
                      [&answers, slot](CallResult c) { answers[slot] = c; });
    };
    submit(0, "git_tag_create", {{"name", "queued"}});
    // A command that skipped the queue would never show up as waiting; don't hang on it.
    auto wait_for = [&](std::size_t n) {
        // The deadline turns a command that never queues into a failed check after a minute.
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (lock.waiting() < n && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        return lock.waiting() >= n;
    };
    // The write must be seen waiting before the listing is sent. Otherwise the two could queue in
    // either order and the listing might rightly miss the tag.
    ASSERT_TRUE(wait_for(1));
    submit(1, "git_tag_list", {});
    ASSERT_TRUE(wait_for(2));

    // Answered while the lock is still held.
    auto resolved = r.ok("git_resolve_ref", {{"kind", "commit"}, {"name", r.second}});
    EXPECT_EQ(resolved["sha"], r.second) << resolved;
    // Both earlier commands are still unanswered, and the repository has no tag yet, so the
    // resolution did not overtake them through a released lock.
    EXPECT_EQ(r.host.outstanding(), 2u);
    EXPECT_EQ(r.repo.git({"tag", "-l"}), "");

    held.release();
    // Runs the host's loop until both callbacks have delivered. The slots may be read only after
    // that.
    r.host.shell().run_until([&] { return r.host.outstanding() == 0; });
    EXPECT_TRUE(answers[0].ok) << answers[0].value;
    ASSERT_TRUE(answers[1].ok) << answers[1].value;
    auto list = json::parse(answers[1].value);
    // The listing shows the new tag, so it ran after the write that was queued ahead of it.
    ASSERT_EQ(list["tags"].size(), 1u) << answers[1].value;
    EXPECT_EQ(list["tags"][0]["name"], "queued");
}

// Runs the built program named by LARCHBOW_HEADLESS as a process of its own. The test fails if the
// variable is not set, and skips if the program cannot open a repository.
TEST(BranchesHeadlessProgram, OpenCreateListCheckoutAndResolveEndToEnd) {
    const char* exe = std::getenv("LARCHBOW_HEADLESS");
    ASSERT_NE(exe, nullptr);
    TempRepo repo;
    auto sha = repo.commit_file("f", "1", "one");
    test::HeadlessProgram p(exe);
    auto opened = p.call("repo_open", {{"req", {{"path", repo.str()}}}});
    if (!opened.contains("ok")) GTEST_SKIP() << "repo_open is not available yet: " << opened.dump();
    std::string id = opened["ok"]["repo_id"];
    // Adds the repository id and wraps the request in "req", the form in which the program takes a
    // command's arguments.
    auto req = [&](json r) {
        r["repo_id"] = id;
        return json{{"req", r}};
    };
    auto created = p.call("git_branch_create", req({{"name", "side"}, {"checkout", true}}));
    EXPECT_EQ(created["ok"]["current"], "side") << created.dump();
    auto listed = p.call("git_branch_list", req({}));
    EXPECT_EQ(listed["ok"]["branches"].size(), 2u) << listed.dump();
    auto back = p.call("git_checkout", req({{"ref", "main"}}));
    // The outer "ok" is the program's envelope for a successful call, the inner one is the answer
    // of the checkout itself.
    EXPECT_EQ(back["ok"]["ok"], true) << back.dump();
    auto resolved = p.call("git_resolve_ref", req({{"kind", "branch"}, {"name", "side"}}));
    // "side" was created at the tip of main and has no commits of its own, so it resolves to the
    // one commit there is.
    EXPECT_EQ(resolved["ok"]["sha"], sha) << resolved.dump();
    EXPECT_EQ(trim_nl(repo.git({"branch", "--show-current"})), "main");
}

}  // namespace
}  // namespace lb
