/*
 * Prepares the inputs for command test cases and checks replies against compact JSON shapes. A
 * case's args function receives a CaseContext, which creates the repository on first demand and
 * holds on to temporary directories. The groups' cases are joined into one table, and a read call
 * finds its case there by name, then lays its own fields over that case's arguments.
 * shape_mismatch walks a value and its shape side by side and reports the first difference with
 * its path.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/commands/command_cases.h"
#include "tests/support/host_helpers.h"

namespace lb::test {

// The repository is built and registered on the first call only. repo_id_ is filled here, which is
// why repo_id() calls this before returning it.
TempRepo& CaseContext::repo() {
    if (!repo_) {
        repo_ = std::make_unique<TempRepo>();
        repo_->commit_file("a.txt", "a\n", "first");
        repo_id_ = register_repo_in(host_, repo_->path());
    }
    return *repo_;
}

const std::string& CaseContext::repo_id() {
    (void)repo();
    return repo_id_;
}

nlohmann::json CaseContext::req(nlohmann::json fields) {
    // repo_id() runs only when the field is missing, so a case that names its own repository does
    // not create the default one.
    if (!fields.contains("repo_id")) fields["repo_id"] = repo_id();
    return nlohmann::json{{"req", std::move(fields)}};
}

std::filesystem::path CaseContext::dir() {
    // The context keeps the TempDir object, so it outlives this call and the returned path stays
    // usable.
    dirs_.push_back(std::make_unique<TempDir>());
    return dirs_.back()->path();
}

std::filesystem::path CaseContext::home() {
    const char* h = std::getenv("HOME");
    return h ? std::filesystem::path(h) : std::filesystem::path();
}

nlohmann::json CaseContext::call_ok(std::string_view command, const nlohmann::json& args) {
    auto r = host_.call(command, args.dump());
    EXPECT_TRUE(r.ok) << "preparing with " << command << ": " << r.value;
    // EXPECT_TRUE does not stop the test, so a caller carries on with a null value after a
    // failure.
    if (!r.ok) return nullptr;
    // With exceptions off, text that is not JSON yields a discarded value instead of a throw.
    return nlohmann::json::parse(r.value, nullptr, false);
}

const std::vector<CommandCase>& all_cases() {
    // Built once, on the first call, so references handed out by case_named stay valid.
    static const std::vector<CommandCase> cases = [] {
        std::vector<CommandCase> all;
        for (auto group : {repository_cases, branch_cases, merge_cases, composer_and_worktree_cases,
                           history_tool_cases, account_cases, system_cases}) {
            auto g = group();
            all.insert(all.end(), g.begin(), g.end());
        }
        return all;
    }();
    return cases;
}

const CommandCase& case_named(const std::string& name) {
    for (const auto& c : all_cases())
        if (c.name == name) return c;
    // There is no case to refer to, so an unknown name ends the whole test program.
    std::abort();
}

const std::vector<ReadCall>& read_calls() {
    static const std::vector<ReadCall> reads = {
        {"git_status"},
        {"git_diff", {{"staged", false}}, "unstaged"},
        {"git_diff", {{"staged", true}}, "staged"},
        {"git_diff_file", {{"staged", false}}, "unstaged"},
        {"git_diff_file", {{"staged", true}}, "staged"},
        {"git_blame"},
        {"git_show_commit_files"},
        {"git_diff_commit_file"},
        {"git_conflicts"},
        {"git_log"},
        {"git_log_file"},
        {"git_search"},
        {"git_reflog"},
        {"git_branch_list"},
        {"git_branch_cleanup_candidates"},
        {"git_tag_list"},
        {"git_remote_list"},
        {"git_resolve_ref"},
        {"git_stash_list"},
        {"git_create_patch", {{"staged", false}}, "unstaged"},
        {"git_create_patch", {{"staged", true}}, "staged"},
        {"git_diff_branches"},
        {"git_backup_list"},
        {"git_read_blob"},
        {"git_submodule_list"},
        {"git_worktree_list"},
        {"git_sparse_checkout_status"},
        {"git_composer_pending"},
        {"git_flow_status"},
        {"git_lfs_ls_files"},
        {"git_lfs_env"},
        {"git_config_get"},
        {"git_repo_hooks"},
        {"git_commit_template_get"},
        {"fs_read_repo_file"},
        {"repo_pr_templates"},
    };
    return reads;
}

nlohmann::json read_call_args(CaseContext& ctx, const ReadCall& read) {
    nlohmann::json args = case_named(std::string(read.command)).args(ctx);
    // Fields replace those of the same name, so one case serves both staged and unstaged reads.
    for (const auto& [k, v] : read.fields.items()) args["req"][k] = v;
    return args;
}

std::string read_call_name(const ReadCall& read) {
    std::string name(read.command);
    if (!read.label.empty()) name += "_" + std::string(read.label);
    return name;
}

namespace {

bool type_matches(const nlohmann::json& v, std::string_view t) {
    // "=done" accepts only the string "done".
    if (t.starts_with('=')) return v.is_string() && v.get<std::string>() == t.substr(1);
    if (t == "any") return true;
    if (t == "string") return v.is_string();
    if (t == "number") return v.is_number();
    if (t == "integer") return v.is_number_integer();
    if (t == "bool") return v.is_boolean();
    if (t == "null") return v.is_null();
    if (t == "object") return v.is_object();
    if (t == "array") return v.is_array();
    // Fails the test even if a later alternative in the same shape matches.
    ADD_FAILURE() << "unknown type in a shape: " << t;
    return false;
}

}  // namespace

std::optional<std::string> shape_mismatch(const nlohmann::json& value, const nlohmann::json& shape,
                                          const std::string& path) {
    if (shape.is_string()) {
        std::string s = shape.get<std::string>();
        // The mark covers the whole list: "string|integer?" accepts a string, an integer or null.
        if (s.ends_with('?')) {
            if (value.is_null()) return std::nullopt;
            s.pop_back();
        }
        std::string_view rest = s;
        while (true) {
            auto bar = rest.find('|');
            // For 5 against "string|null", "string" fails and is cut off with its bar, then "null"
            // fails and, with no bar left, the loop ends.
            if (type_matches(value, rest.substr(0, bar))) return std::nullopt;
            if (bar == std::string_view::npos) break;
            rest.remove_prefix(bar + 1);
        }
        return path + ": " + value.dump().substr(0, 80) + " is not " + s;
    }
    if (shape.is_array()) {
        if (!value.is_array()) return path + ": not an array";
        for (std::size_t i = 0; i < value.size(); ++i) {
            // An empty array shape accepts any elements; otherwise each one must match shape[0].
            if (shape.empty()) break;
            if (auto m = shape_mismatch(value[i], shape[0], path + "[" + std::to_string(i) + "]")) return m;
        }
        return std::nullopt;
    }
    if (shape.is_object()) {
        if (!value.is_object()) return path + ": not an object but " + value.dump().substr(0, 80);
        for (const auto& [key, sub] : shape.items()) {
            // A key marked "?" may be absent, but when present its value must still match, so null
            // fails against "string".
            const bool optional = key.ends_with('?');
            const std::string name = optional ? key.substr(0, key.size() - 1) : key;
            if (!value.contains(name)) {
                if (optional) continue;
                return path + ": no key \"" + name + "\"";
            }
            if (auto m = shape_mismatch(value[name], sub, path + "." + name)) return m;
        }
        for (const auto& [key, sub] : value.items()) {
            if (!shape.contains(key) && !shape.contains(key + "?"))
                return path + ": unexpected key \"" + key + "\"";
        }
        return std::nullopt;
    }
    // Returns no mismatch because the failure is already recorded here.
    ADD_FAILURE() << "a shape is a string, an array or an object: " << shape.dump();
    return std::nullopt;
}

}  // namespace lb::test
