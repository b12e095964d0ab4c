#pragma once
// Every command of the table called once with a request that is valid for it, through the real
// dispatcher of an in-process host, and the shape its answer must have.
//
// A case prepares what its request needs in a fresh context (a repository with one commit on
// "main", registered in the host, and folders of its own) and returns the call's whole argument
// object. Its shape is JSON text that the answer must match (shape_mismatch):
//   "string" "number" "integer" "bool" "null" "any" "object" "array"   a value of that type
//   "string?"                               that type or null; "string|bool" either type
//   "=direct"                               exactly the string "direct" ("=direct|=store": one of them)
//   {"a": "string", "b?": "integer"}        an object with exactly these keys; "b?" may be absent
//   ["string"]                              an array whose every element matches
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/headless_host.h"
#include "tests/support/temp_repo.h"

namespace lb::test {

class CaseContext {
  public:
    explicit CaseContext(HeadlessHost& host) : host_(host) {}

    HeadlessHost& host() { return host_; }
    // The repository of this case: one commit ("a.txt" holding "a\n", message "first") on "main",
    // registered in the host. Made on first use.
    TempRepo& repo();
    const std::string& repo_id();
    // {"req": fields} with this case's repo_id added when `fields` has none.
    nlohmann::json req(nlohmann::json fields = nlohmann::json::object());
    // A fresh empty folder that lives as long as the case.
    std::filesystem::path dir();
    // The isolated HOME every test program of ours runs with.
    static std::filesystem::path home();
    // Keeps something (a server, a second repository) alive until the case ends.
    template <class T>
    T& keep(std::shared_ptr<T> p) {
        kept_.push_back(p);
        return *p;
    }
    // Calls a command through the host, for preparing state; fails the test when it fails.
    nlohmann::json call_ok(std::string_view command, const nlohmann::json& args);

  private:
    HeadlessHost& host_;
    std::unique_ptr<TempRepo> repo_;
    std::string repo_id_;
    std::vector<std::unique_ptr<TempDir>> dirs_;
    std::vector<std::shared_ptr<void>> kept_;
};

// The answer of the many commands that only report success on a repository.
inline constexpr std::string_view kOkAnswer = R"({"repo_id": "string", "ok": "bool"})";

struct CommandCase {
    std::string_view name;
    std::function<nlohmann::json(CaseContext&)> args;
    std::string_view shape;
    // Set when the valid request is still refused in this setting; the error record's code (a
    // command of a Git area) or a text the error text contains. The shape is then not checked.
    std::optional<std::string_view> error = std::nullopt;
};

// The cases of each group of commands, one file each.
std::vector<CommandCase> repository_cases();
std::vector<CommandCase> branch_cases();
std::vector<CommandCase> merge_cases();
std::vector<CommandCase> composer_and_worktree_cases();
std::vector<CommandCase> history_tool_cases();
std::vector<CommandCase> account_cases();
std::vector<CommandCase> system_cases();

// All cases.
const std::vector<CommandCase>& all_cases();
// The case of the command `name`, which must have one.
const CommandCase& case_named(const std::string& name);

// A read command called with its case's request, `fields` laid over it; `label` tells apart the
// calls of one command.
struct ReadCall {
    std::string_view command;
    nlohmann::json fields = nlohmann::json::object();
    std::string_view label = {};
};

// Every read command of the table that works on an open repository, each form of its request once.
const std::vector<ReadCall>& read_calls();
// The call's arguments: its command's case prepared in `ctx`, the call's fields laid over its request.
nlohmann::json read_call_args(CaseContext& ctx, const ReadCall& read);
// The name of the call's test: its command, and its label where it has one.
std::string read_call_name(const ReadCall& read);

// The git-flow settings the cases initialise a repository with: the usual prefixes, "main" as the
// production branch.
nlohmann::json default_flow_config();

// Where `value` departs from `shape`, as "path: what"; nothing when it matches.
std::optional<std::string> shape_mismatch(const nlohmann::json& value, const nlohmann::json& shape,
                                          const std::string& path = "$");

}  // namespace lb::test
