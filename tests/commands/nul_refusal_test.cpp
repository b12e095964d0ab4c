// A NUL never shortens a path or a name: the system reads such a text only up to its first NUL,
// while every check before it reads the whole text ("~/.ssh/config\0.x" passes a check that
// refuses "config", and then writes it). Every command of the table is sent, through the real
// dispatcher, a NUL in each of its paths, names and commit messages (which Git refuses), found
// from its row's arguments and the records' field lists as the decoder's own tables are made; each
// call is refused as its area refuses a value, and nothing on disk changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "records/argument_types.h"
#include "records/decode.h"
#include "src/app/command_table.h"
#include "src/app/headless_host.h"
#include "tests/commands/command_cases.h"
#include "tests/commands/text_places.h"
#include "tests/support/git_helpers.h"
#include "tests/support/host_helpers.h"
#include "tests/support/request_fields.h"
#include "tests/support/temp_repo.h"

namespace lb::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A repository of one commit ("a.txt" on "main") registered in the host, a scratch folder and the
// home folder (the SSH folder's): where a text cut at its NUL would lead the commands.
class NulFixture {
  public:
    NulFixture() {
        repo_.commit_file("a.txt", "a\n", "first");
        repo_id_ = register_repo_in(host_, repo_.path());
    }

    HeadlessHost& host() { return host_; }

    // The text a field holds, before the NUL that the call adds: what the command would reach once
    // the system cut the text there.
    std::string base(std::string_view command, std::string_view key, TextKind kind) const {
        if (key == "repo_id" || key == "repoId") return repo_id_;
        const std::string made = (scratch_.path() / "made").string();
        const std::map<std::pair<std::string_view, std::string_view>, std::string> where = {
            {{"ssh_write_text_file", "path"}, "~/.ssh/config"},
            {{"ssh_keygen", "filename"}, "id_nul"},
            {{"git_init", "path"}, made},
            {{"git_clone", "dir"}, made},
            {{"git_clone", "url"}, repo_.str()},
            {{"git_worktree_add", "path"}, made},
            {{"repo_open", "path"}, repo_.str()},
            {{"fs_scan_repos", "rootPath"}, scratch_.path().string()},
            {{"fs_repo_paths_exist", "paths"}, repo_.str()},
            {{"pty_spawn", "shell"}, "/bin/sh"},
        };
        if (auto it = where.find({command, key}); it != where.end()) return it->second;
        return kind == TextKind::Path ? "a.txt" : "main";
    }

    // Every file, folder and link under the repository, the scratch folder and the home folder,
    // with the content of each file and the target of each link.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> out;
        for (const fs::path& root : {repo_.path(), scratch_.path(), CaseContext::home()}) {
            std::error_code ec;
            for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
                const fs::path& p = it->path();
                if (it->is_symlink(ec)) {
                    out[p.string()] = "link " + fs::read_symlink(p, ec).string();
                } else if (it->is_regular_file(ec)) {
                    out[p.string()] = read_bytes(p);
                } else {
                    out[p.string()] = "folder";
                }
            }
        }
        return out;
    }

  private:
    HeadlessHost host_;
    TempRepo repo_;
    TempDir scratch_;
    std::string repo_id_;
};

// What is made, removed or changed from one snapshot to the next, a line each.
std::string disk_changes(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after) {
    std::string out;
    for (const auto& [path, what] : after) {
        auto it = before.find(path);
        if (it == before.end())
            out += "made " + path + "\n";
        else if (it->second != what)
            out += "changed " + path + "\n";
    }
    for (const auto& [path, what] : before)
        if (!after.count(path)) out += "removed " + path + "\n";
    return out;
}

// A plain argument's value that decodes.
json plain_argument_value(const NulFixture& fx, std::string_view command, const ArgumentShape& a) {
    if (a.type == argument_type<std::string> || a.type == argument_type<std::optional<std::string>>)
        return fx.base(command, a.key, TextKind::Name);
    if (a.type == argument_type<PathText>) return fx.base(command, a.key, TextKind::Path);
    if (a.type == argument_type<FreeText>) return "x";
    if (is_list_type(a.type)) return json::array();
    if (a.type == argument_type<bool> || a.type == argument_type<std::optional<bool>>) return true;
    if (a.type == argument_type<RawJson>) return nullptr;
    return 1;
}

// The call's whole argument object, the NUL at `place`.
json call_arguments(const NulFixture& fx, const TextPlace& place) {
    const std::string_view command = place.row->name;
    const auto text_of = [&](const FieldInfo& f) {
        return f.kind == TextKind::Free ? std::string("x") : fx.base(command, f.key, f.kind);
    };
    const auto args = arguments_of(*place.row);
    json out = json::object();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string key(args[i].key);
        const RecordFields* record = record_fields(args[i].type);
        if (i != place.argument) {
            out[key] = record ? record_json(*record, {}, nullptr, text_of)
                              : plain_argument_value(fx, command, args[i]);
            continue;
        }
        const std::string_view text_key = place.trail.empty() ? args[i].key : place.trail.back()->key;
        const json nul =
            texts_holding(place.holds, fx.base(command, text_key, place.kind) + std::string("\0x", 2));
        out[key] = record ? record_json(*record, place.trail, nul, text_of) : nul;
    }
    return out;
}

// Refused as its area refuses a value: a Git command with its error record, the others with the
// text alone.
void expect_nul_refusal(const CallResult& r, TextKind kind) {
    EXPECT_FALSE(r.ok) << r.value;
    const std::string text(kind == TextKind::Path      ? kNulInPath
                           : kind == TextKind::Message ? kNulInMessage
                                                       : kNulInArgument);
    if (r.value == text) return;
    const json record{{"code", kind == TextKind::Path ? "invalid_path" : "invalid_argument"},
                      {"message", text},
                      {"git_stderr", nullptr},
                      {"repo_id", nullptr}};
    EXPECT_EQ(json::parse(r.value, nullptr, false), record) << r.value;
}

TEST(NulRefusal, ANulInAnyPathOrNameOfAnyCommandIsRefusedAndNothingIsWritten) {
    NulFixture fx;
    const auto places = text_places();
    std::set<std::string_view> commands;
    for (const TextPlace& place : places) {
        commands.insert(place.row->name);
        const json args = call_arguments(fx, place);
        SCOPED_TRACE(std::string(place.row->name) + " " + place.where + ": " + args.dump());
        const auto before = fx.snapshot();
        expect_nul_refusal(fx.host().call(place.row->name, args.dump()), place.kind);
        EXPECT_EQ(disk_changes(before, fx.snapshot()), "");
    }
    // The walk reached the commands that take a path or a name as a plain argument or deep in a
    // record.
    for (std::string_view c : {"ssh_read_text_file", "ssh_write_config", "git_rebase_interactive",
                               "git_lfs_track", "fs_repo_paths_exist", "set_menu_locale", "pty_spawn"})
        EXPECT_TRUE(commands.count(c)) << c;
}

// The texts that keep a NUL: what a command writes or shows as it is sent, and secrets. Any other
// text is a path, a name or a commit's message (which Git refuses with a NUL in it); a text that
// joins this list is free text on purpose.
TEST(NulRefusal, OnlyContentMessagesAndSecretsKeepANul) {
    std::set<std::string> free;
    for (const RecordFields* r : all_record_fields())
        for (const FieldInfo& f : r->fields)
            if (f.kind == TextKind::Free) free.insert(std::string(r->name) + "." + std::string(f.key));
    for (const CommandRow& row : all_commands())
        for (const auto& a : arguments_of(row))
            if (a.type == argument_type<FreeText>)
                free.insert(std::string(row.name) + " " + std::string(a.key));
    const std::set<std::string> expected = {
        // contents written as sent
        "ApplyLinesRequest.patch", "ApplyPatchRequest.content", "CommitTemplateSetRequest.content",
        "RepoFileWriteRequest.content", "SavePatchRequest.content", "SSHWriteTextFileRequest.contents",
        "HttpFetchRequest.body", "PtyWriteRequest.data_base64",
        // messages other than a commit's
        "GitFlowFinishRequest.tag_message", "TagCreateRequest.message", "WorktreeLockRequest.reason",
        "SSHKeygenRequest.email",
        // command lines the tool commands split and judge themselves
        "OpenDiffToolRequest.custom_command", "OpenMergeToolRequest.custom_command",
        // names only compared with those the command holds, whose own refusal answers a NUL
        "PtyKillRequest.session_id", "PtyResizeRequest.session_id", "PtyWriteRequest.session_id",
        // a name checked against an allow-list of characters, whose own refusal answers a NUL
        "CredentialHelperSetRequest.helper",
        // secrets
        "CredentialStoreRequest.token", "OAuthRefreshRequest.client_secret",
        "OAuthRefreshRequest.refresh_token", "OAuthStartRequest.client_secret",
        "ProviderListReposRequest.token", "SSHAgentAddRequest.passphrase", "SSHKeygenRequest.passphrase",
        "biometric_store secret",
        // words shown to the user or counted
        "biometric_load reason", "set_close_to_background quitLabel", "set_close_to_background showLabel",
        "splash_progress message", "telemetry_screen title"};
    EXPECT_EQ(free, expected);
}

}  // namespace
}  // namespace lb::test
