// The interactive rebase's plan: its rules and refusal texts, the todo lines and message files it
// makes, the shell quoting of the paths in them, and the check of a plan against the commits
// being rebased. Also the exact argument lists and editor environments.
#include <gtest/gtest.h>

#include "src/git/process/guard.h"
#include "src/git/rebase/rebase.h"

namespace lb {
namespace {

using Items = std::vector<RebaseTodoItem>;

const std::string A = "aaaaaaa";
const std::string B = "bbbbbbb";
const std::string C = "ccccccc";
const std::string D = "ddddddd";

RebaseTodoItem item(std::string action, std::string sha, std::optional<std::string> msg = std::nullopt) {
    return RebaseTodoItem{std::move(action), std::move(sha), std::move(msg)};
}

TEST(RebaseTodo, RefusalsInTheirOrder) {
    struct Case {
        Items items;
        std::string want;
    };
    const Case cases[] = {
        {{}, "rebase todo list must not be empty"},
        {{item("Pick", A)}, "unsupported rebase action: Pick"},
        {{item("pick", A), item(" exec", B)}, "unsupported rebase action:  exec"},
        {{item("pick", "abcdef")}, "invalid commit id in rebase todo: abcdef"},
        // Longer than the ids of any repository (whose own length the range then tells).
        {{item("pick", std::string(65, 'a'))}, "invalid commit id in rebase todo: " + std::string(65, 'a')},
        {{item("pick", "abcdefg")}, "invalid commit id in rebase todo: abcdefg"},
        {{item("pick", " abcdef0")}, "invalid commit id in rebase todo:  abcdef0"},
        {{item("pick", "abc def0")}, "invalid commit id in rebase todo: abc def0"},
        {{item("drop", A), item("squash", B)}, "the first kept commit can't be squash or fixup"},
        {{item("fixup", A), item("pick", B)}, "the first kept commit can't be squash or fixup"},
        {{item("drop", A), item("drop", B)}, "at least one commit must be kept"},
        {{item("pick", A), item("drop", B, "msg")}, "a dropped commit can't get a new message"},
        {{item("pick", A), item("squash", B, "msg")},
         "set the new message on the first commit of a squash chain"},
        {{item("pick", A), item("fixup", B, " x ")},
         "set the new message on the first commit of a squash chain"},
        // The first broken rule wins, walking in order.
        {{item("drop", A, "m"), item("bogus", B)}, "a dropped commit can't get a new message"},
    };
    for (const auto& c : cases) {
        auto r = build_rebase_todo(c.items, "f");
        ASSERT_FALSE(r) << c.want;
        EXPECT_EQ(r.error().code, ErrorCode::InvalidArgument);
        EXPECT_EQ(r.error().message, c.want);
        EXPECT_FALSE(r.error().git_stderr);
        EXPECT_FALSE(r.error().repo_id);
    }
}

TEST(RebaseTodo, LinesAndMessages) {
    // The lines around a step with a new message, their files found through Git when they run:
    // where the step starts, then the amend onto the commit it made.
    const auto path = [](std::string name) { return "\"$(git rev-parse --git-path '" + name + "')\""; };
    const auto base = [&](std::string folder, int n) {
        return "exec git rev-parse --verify HEAD >" + path(folder + "/msg-" + std::to_string(n) + ".base") +
               "\n";
    };
    const auto amend = [&](std::string folder, int n) {
        return "exec m=" + path(folder + "/msg-" + std::to_string(n)) +
               " && if [ -f \"$m\" ] && [ ! -e \"$m.done\" ] && [ -s \"$m.base\" ] && [ \"$(git rev-parse -q "
               "--verify HEAD^)\" = \"$(cat \"$m.base\")\" ]; then git commit --amend --no-verify "
               "--allow-empty "
               "--cleanup=whitespace -F \"$m\"; fi && git rev-parse --verify HEAD >\"$m.done\"\n";
    };
    struct Case {
        Items items;
        std::string text;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        // A reword without a message is a pick; a squash keeps Git's combined message.
        {{item("pick", A), item("reword", B), item("squash", C)},
         "pick " + A + "\npick " + B + "\nsquash " + C + "\n",
         {}},
        // A message on a chain: squash written as fixup, the trailing drop after the exec line.
        {{item("pick", A, "M"), item("squash", B), item("fixup", C), item("drop", D)},
         base("f", 0) + "pick " + A + "\nfixup " + B + "\nfixup " + C + "\n" + amend("f", 0) + "drop " + D +
             "\n",
         {"M\n"}},
        // A drop inside a chain stays in it; a blank message is none, on a drop too.
        {{item("reword", A, "one\n"), item("drop", B, "  "), item("fixup", C), item("pick", D, "two\n\n")},
         base("f", 0) + "pick " + A + "\ndrop " + B + "\nfixup " + C + "\n" + amend("f", 0) + base("f", 1) +
             "pick " + D + "\n" + amend("f", 1),
         {"one\n", "two\n\n"}},
        {{item("edit", A, "E"), item("pick", B, " ")},
         base("f", 0) + "edit " + A + "\n" + amend("f", 0) + "pick " + B + "\n",
         {"E\n"}},
        {{item("drop", A), item("edit", B), item("fixup", C), item("drop", D)},
         "drop " + A + "\nedit " + B + "\nfixup " + C + "\ndrop " + D + "\n",
         {}},
        {{item("pick", "0123456789ABCDEFabcdef0123456789abcdef01")},
         "pick 0123456789ABCDEFabcdef0123456789abcdef01\n",
         {}},
    };
    for (const auto& c : cases) {
        auto r = build_rebase_todo(c.items, "f");
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->text, c.text);
        EXPECT_EQ(r->messages, c.messages);
    }

    // The folder is quoted for the shell that runs the exec lines.
    auto q = build_rebase_todo(Items{item("pick", A, "m")}, "it's $HOME `x`");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->text, base("it'\\''s $HOME `x`", 0) + "pick " + A + "\n" + amend("it'\\''s $HOME `x`", 0));
}

// The lines of ours are told from any other by their whole text, whatever blanks Git keeps
// around them.
TEST(RebaseTodo, TheLinesOfOursAreKnownByTheirWholeText) {
    const std::string folder(kRebaseMessageFolderName);
    const auto base = rebase_base_line(folder, 12);
    const auto amend = rebase_amend_line(folder, 3);
    const auto kind_of = [](std::string_view line) -> std::string {
        const auto own = rebase_message_line(line);
        if (!own) return "none";
        return (own->kind == RebaseMessageLine::Kind::Base ? "base " : "amend ") + std::to_string(own->n);
    };
    EXPECT_EQ(kind_of(base), "base 12");
    EXPECT_EQ(kind_of("  " + amend + " \r"), "amend 3");
    EXPECT_EQ(kind_of(base + "x"), "none");
    EXPECT_EQ(kind_of(rebase_base_line("other-folder", 12)), "none");
    EXPECT_EQ(kind_of(amend.substr(0, amend.size() - 1)), "none");
    EXPECT_EQ(kind_of("exec git commit --amend -F \"$(git rev-parse --git-path 'larchbow-rebase/msg-0')\""),
              "none");
    EXPECT_EQ(kind_of("pick 1234567"), "none");
    EXPECT_EQ(kind_of("exec echo /msg-99999999999999999999"), "none");
}

TEST(RebaseTodo, ShellQuoting) {
    EXPECT_EQ(shell_single_quote("a'b"), "'a'\\''b'");
    EXPECT_EQ(shell_single_quote(""), "''");
    EXPECT_EQ(shell_single_quote("''"), "''\\'''\\'''");
    EXPECT_EQ(shell_single_quote("/tmp/a b\\c\n$(x)"), "'/tmp/a b\\c\n$(x)'");
}

TEST(RebaseTodo, PlanMustNameEveryRebasedCommitOnce) {
    const std::string a = "a1" + std::string(38, '0');
    const std::string b = "b2" + std::string(38, '0');
    const std::string b2 = "b2" + std::string(37, '0') + "1";
    const std::vector<std::string> range = {b, a};

    auto ok = match_plan_to_range(Items{item("drop", "B2000000"), item("pick", a.substr(0, 7), "m")}, range);
    ASSERT_TRUE(ok) << ok.error().message;
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[0].sha, b);
    EXPECT_EQ((*ok)[0].action, "drop");
    EXPECT_EQ((*ok)[1].sha, a);
    EXPECT_EQ((*ok)[1].new_message, "m");

    struct Case {
        Items items;
        std::vector<std::string> range;
        std::string want;
    };
    const Case cases[] = {
        {{item("pick", a)},
         range,
         "rebase todo leaves out commit " + b + ": list it, or drop it with a \"drop\" item"},
        {{item("pick", a), item("pick", b), item("pick", "c3c3c3c")},
         range,
         "rebase todo names a commit that is not being rebased: c3c3c3c"},
        {{item("pick", a), item("pick", "b200000")},
         {a, b, b2},
         "ambiguous commit id in rebase todo: b200000"},
        {{item("pick", a), item("fixup", "A1000000")}, range, "rebase todo names a commit twice: A1000000"},
        {{item("pick", a)}, {}, "rebase todo names a commit that is not being rebased: " + a},
        // Longer than the repository's own ids.
        {{item("pick", a + "0")}, range, "invalid commit id in rebase todo: " + a + "0"},
    };
    for (const auto& c : cases) {
        auto r = match_plan_to_range(c.items, c.range);
        ASSERT_FALSE(r) << c.want;
        EXPECT_EQ(r.error().code, ErrorCode::InvalidArgument);
        EXPECT_EQ(r.error().message, c.want);
    }
}

TEST(RebaseTodo, LinesGitReadsAsCommentsAreFoundByTheirFirstCharacter) {
    const std::string todo = "pick 1111111\n\tedit 2222222\nexec git rev-parse --verify HEAD\n";
    struct Case {
        std::string_view todo;
        char comment;
        std::optional<std::string_view> word;
    };
    const Case cases[] = {
        {todo, '#', std::nullopt},
        {todo, 'x', std::nullopt},
        {todo, ';', std::nullopt},
        {todo, 'p', "pick"},
        // Git takes the blanks before a line off first.
        {todo, 'e', "edit"},
        {todo, ' ', std::nullopt},
        {todo, '\t', std::nullopt},
        {"drop 1111111\nfixup 2222222", 'f', "fixup"},
        {"", 'p', std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(todo_word_read_as_comment(c.todo, c.comment), c.word) << c.todo << " / " << c.comment;
    }
}

TEST(RebaseArgs, ListsAndEnvironmentsAreExact) {
    using Argv = std::vector<std::string>;
    auto onto = require_arg("main", "rebase target", "Rebase target");
    ASSERT_TRUE(onto);
    EXPECT_EQ(rebase_args(*onto, false).argv(), (Argv{"rebase", "--", "main"}));
    EXPECT_EQ(rebase_args(*onto, true).argv(), (Argv{"rebase", "-i", "--", "main"}));
    EXPECT_EQ(rebased_commits_args(*onto).argv(),
              (Argv{"rev-list", "--no-merges", "HEAD", "--not", "main", "--"}));
    EXPECT_EQ(plain_rebase_env(),
              (GitEnv{{"GIT_SEQUENCE_EDITOR", "true"}, {"GIT_EDITOR", "true"}, {"EDITOR", "true"}}));
    EXPECT_EQ(interactive_rebase_env("/tmp/x'y/git-rebase-todo"),
              (GitEnv{{"GIT_SEQUENCE_EDITOR", "cp '/tmp/x'\\''y/git-rebase-todo' "},
                      {"GIT_EDITOR", "true"},
                      {"EDITOR", "true"}}));
}

}  // namespace
}  // namespace lb
