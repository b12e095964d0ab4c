// A command checks every text it is given before its first write: a text that Git will refuse
// (a NUL, which Git reads no further than or refuses in a commit message, or a text longer than one
// argument of a program may be) is refused before anything changes, or the command is carried out
// whole. Every command's valid request (tests/commands) is sent again with each of its texts that
// is written as sent (a message, a content) made such a text, through the real dispatcher; an error
// must leave the repository as it was, and a success must leave no operation stopped half way.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "src/app/command_table.h"
#include "src/app/headless_host.h"
#include "tests/commands/command_cases.h"
#include "tests/support/git_helpers.h"
#include "tests/support/request_fields.h"

namespace lb::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Where a request holds a text that is taken as sent: its place in the call's arguments.
void free_texts(const RecordFields& record, const json& value, const json::json_pointer& at,
                std::vector<json::json_pointer>& out) {
    if (!value.is_object()) return;
    for (const FieldInfo& f : record.fields) {
        const std::string key(f.key);
        if (!value.contains(key)) continue;
        const json& v = value[key];
        const auto here = at / key;
        switch (f.holds) {
            case FieldHolds::Text:
                if (f.kind != TextKind::Name && f.kind != TextKind::Path && v.is_string())
                    out.push_back(here);
                break;
            case FieldHolds::Record:
                free_texts(*f.record(), v, here, out);
                break;
            case FieldHolds::RecordList:
                if (v.is_array())
                    for (std::size_t i = 0; i < v.size(); ++i) free_texts(*f.record(), v[i], here / i, out);
                break;
            default:
                break;
        }
    }
}

// Whether a command works on a repository named in its request and takes a text as sent: the
// commands walked here.
bool free_texts_on_a_repository(const RecordFields& record, bool top = true) {
    bool repo = !top;
    bool texts = false;
    for (const FieldInfo& f : record.fields) {
        if (top && f.key == "repo_id") repo = true;
        if ((f.holds == FieldHolds::Text || f.holds == FieldHolds::TextList) && f.kind != TextKind::Name &&
            f.kind != TextKind::Path)
            texts = true;
        if ((f.holds == FieldHolds::Record || f.holds == FieldHolds::RecordList) &&
            free_texts_on_a_repository(*f.record(), false))
            texts = true;
    }
    return repo && texts;
}

bool walked_here(const CommandRow& row) {
    for (const auto& a : arguments_of(row))
        if (const RecordFields* record = record_fields(a.type); record && free_texts_on_a_repository(*record))
            return true;
    return false;
}

std::vector<json::json_pointer> free_texts_of(const CommandRow& row, const json& args) {
    std::vector<json::json_pointer> out;
    for (const auto& a : arguments_of(row)) {
        const std::string key(a.key);
        if (!args.contains(key)) continue;
        if (const RecordFields* record = record_fields(a.type))
            free_texts(*record, args[key], json::json_pointer("/" + key), out);
    }
    return out;
}

// What a command on the repository can change: the working tree, the index, every reference but
// the backups, HEAD, and the marks of an operation stopped half way.
std::string repo_state(const fs::path& repo) {
    std::string s = "HEAD " + read_bytes(repo / ".git" / "HEAD");
    for (const auto& line : lines(git_in(repo, {"for-each-ref", "--format=%(refname) %(objectname)"})))
        if (!line.starts_with("refs/larchbow/backup/")) s += line + "\n";
    s += "index:\n" + git_in(repo, {"ls-files", "-s"});
    s += "files:\n";
    for (auto it = fs::recursive_directory_iterator(repo); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file())
            s += fs::relative(it->path(), repo).string() + ": " + json(read_bytes(it->path())).dump() + "\n";
    }
    return s;
}

std::string stopped_operation(const fs::path& repo) {
    std::string s;
    for (const char* mark :
         {"rebase-merge", "rebase-apply", "MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "sequencer"})
        if (fs::exists(repo / ".git" / mark)) s += std::string(mark) + " ";
    return s;
}

struct Variant {
    const char* what;
    std::string (*make)(const std::string& text);
};

const Variant kVariants[] = {
    {"a NUL", [](const std::string& text) { return text + std::string("\0x", 2); }},
    // Past what the system lets one argument of a program be (32 pages).
    {"a text longer than one argument may be",
     [](const std::string& text) { return text + std::string(std::size_t{200} << 10, 'x'); }},
};

TEST(TextsBeforeWrites, ATextGitRefusesIsRefusedBeforeTheFirstWriteOrTheCommandIsDoneWhole) {
    std::set<std::string_view> walked;
    for (const CommandCase& c : all_cases()) {
        if (c.error) continue;
        const CommandRow* row = find_command(c.name);
        ASSERT_NE(row, nullptr) << c.name;
        if (!walked_here(*row)) continue;
        std::vector<json::json_pointer> places;
        {
            HeadlessHost host;
            CaseContext ctx(host);
            const json args = c.args(ctx);
            // Only the commands on the case's repository: what they change is read from it.
            if (!args.contains("req") || !args["req"].contains("repo_id")) continue;
            places = free_texts_of(*row, args);
        }
        for (const auto& place : places) {
            for (const Variant& v : kVariants) {
                SCOPED_TRACE(std::string(c.name) + " " + place.to_string() + " holding " + v.what);
                HeadlessHost host;
                CaseContext ctx(host);
                json args = c.args(ctx);
                ASSERT_FALSE(HasFatalFailure());
                args[place] = v.make(args[place].get<std::string>());
                const fs::path repo = ctx.repo().path();
                const std::string before = repo_state(repo);
                const std::string stopped_before = stopped_operation(repo);
                const auto r = host.call(c.name, args.dump());
                walked.insert(c.name);
                if (!r.ok) {
                    EXPECT_EQ(repo_state(repo), before)
                        << "refused after a write: " << r.value.substr(0, 500);
                    continue;
                }
                EXPECT_EQ(stopped_operation(repo), stopped_before) << "answered " << r.value.substr(0, 500);
                const json answer = json::parse(r.value, nullptr, false);
                if (answer.is_object() && answer.contains("completed")) {
                    EXPECT_EQ(answer["completed"], true) << r.value.substr(0, 500);
                }
            }
        }
    }
    // The walk reached the commands that write their texts among other writes.
    for (std::string_view name : {"git_flow_finish", "git_rebase_interactive", "git_composer_apply_card",
                                  "git_commit", "git_stash_save", "git_tag_create"})
        EXPECT_TRUE(walked.count(name)) << name;
}

}  // namespace
}  // namespace lb::test
