// Every name of the command table answers through the real dispatcher: called with empty
// arguments and with one valid request each, none is left unhandled, none crashes or hangs, a
// synchronous one answers before the dispatcher returns, and every answer is JSON of its shape.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "src/app/command_table.h"
#include "src/app/dispatcher.h"
#include "src/app/headless_host.h"
#include "tests/commands/command_cases.h"
#include "tests/support/host_helpers.h"

namespace lb::test {
namespace {

// Records the one answer of a call, whichever thread gives it.
class RecordingSink final : public ReplySink {
  public:
    void resolve(std::uint64_t, std::string json) override { set(true, std::move(json)); }
    void reject(std::uint64_t, std::string text) override { set(false, std::move(text)); }
    bool answered() const { return answered_; }
    int answers() const { return answers_; }
    CallResult result() {
        std::lock_guard lock(mutex_);
        return result_;
    }

  private:
    void set(bool ok, std::string value) {
        {
            std::lock_guard lock(mutex_);
            result_ = CallResult{ok, std::move(value)};
        }
        ++answers_;
        answered_ = true;
    }
    std::mutex mutex_;
    CallResult result_;
    std::atomic<bool> answered_{false};
    std::atomic<int> answers_{0};
};

struct Outcome {
    bool handled = false;
    bool answered_in_call = false;
    bool answered = false;
    CallResult result;
};

// Hands one call to the dispatcher on the host's main thread, as the window shell does, and waits
// (bounded) for its answer.
Outcome dispatch(HeadlessHost& host, const CommandRow& row, const std::string& args) {
    auto sink = std::make_shared<RecordingSink>();
    Outcome out;
    bool done = false;
    host.shell().post([&] {
        Invocation inv;
        inv.window = "main";
        inv.command = std::string(row.name);
        inv.args = args;
        inv.app = &host.app();
        inv.reply = ReplyHandle(sink, 1);
        out.handled = invoke_handler(std::move(inv));
        out.answered_in_call = sink->answered();
        done = true;
    });
    host.shell().run_until([&] { return done; });
    out.answered = pump_until(host, [&] { return sink->answered(); });
    out.result = sink->result();
    EXPECT_LE(sink->answers(), 1) << row.name << " answered more than once";
    return out;
}

// What every answer must be, whatever the request: handled, answered in time (a synchronous one
// before the dispatcher returned), and JSON: a value, an error record or an error text.
void expect_sound(const CommandRow& row, const Outcome& o) {
    ASSERT_TRUE(o.handled) << row.name << " is not handled by the dispatcher";
    ASSERT_TRUE(o.answered) << row.name << " did not answer";
    if (row.mode == CommandMode::Sync) {
        EXPECT_TRUE(o.answered_in_call) << row.name << " answered after returning";
    }
    EXPECT_NE(o.result.value, command_not_found_text(row.name));
    if (o.result.ok) {
        EXPECT_TRUE(nlohmann::json::accept(o.result.value)) << row.name << " answered " << o.result.value;
        return;
    }
    EXPECT_FALSE(o.result.value.empty()) << row.name << " failed with an empty text";
    auto e = nlohmann::json::parse(o.result.value, nullptr, false);
    if (e.is_object()) {
        // An error record of a Git area has all four fields.
        auto m = shape_mismatch(
            e, nlohmann::json::parse(
                   R"({"code":"string","message":"string","git_stderr":"string?","repo_id":"string?"})"));
        EXPECT_FALSE(m) << row.name << " error record: " << *m;
    }
}

// Parameters are command names, so that each test is named by its command alone.
class EmptyArguments : public ::testing::TestWithParam<std::string> {};

TEST_P(EmptyArguments, AnswersSoundly) {
    const CommandRow& row = *find_command(GetParam());
    HeadlessHost host;
    expect_sound(row, dispatch(host, row, "{}"));
}

std::vector<std::string> table_names() {
    std::vector<std::string> names;
    for (const auto& r : all_commands()) names.emplace_back(r.name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, EmptyArguments, ::testing::ValuesIn(table_names()),
                         [](const auto& info) { return info.param; });

class ValidRequest : public ::testing::TestWithParam<std::string> {};

TEST_P(ValidRequest, AnswersInItsShape) {
    const CommandCase& c = case_named(GetParam());
    const CommandRow* row = find_command(c.name);
    ASSERT_NE(row, nullptr) << c.name << " is not in the command table";
    HeadlessHost host;
    {
        CaseContext ctx(host);
        nlohmann::json args = c.args(ctx);
        if (HasFatalFailure()) return;
        Outcome o = dispatch(host, *row, args.dump());
        expect_sound(*row, o);
        if (c.error) {
            ASSERT_FALSE(o.result.ok) << c.name << " answered " << o.result.value;
            auto e = nlohmann::json::parse(o.result.value, nullptr, false);
            if (e.is_object()) {
                EXPECT_EQ(e.value("code", ""), *c.error) << o.result.value;
            } else {
                EXPECT_NE(o.result.value.find(*c.error), std::string::npos) << o.result.value;
            }
            return;
        }
        ASSERT_TRUE(o.result.ok) << c.name << " failed: " << o.result.value;
        auto value = nlohmann::json::parse(o.result.value);
        auto m = shape_mismatch(value, nlohmann::json::parse(c.shape));
        EXPECT_FALSE(m) << c.name << ": " << *m << "\nanswer: " << o.result.value.substr(0, 2000);
    }
}

std::vector<std::string> case_names() {
    std::vector<std::string> out;
    for (const auto& c : all_cases()) out.emplace_back(c.name);
    return out;
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, ValidRequest, ::testing::ValuesIn(case_names()),
                         [](const auto& info) { return info.param; });

// The cases and the table name the same commands, each once.
TEST(EveryCommand, OneValidRequestForEveryRowOfTheTable) {
    std::set<std::string> table;
    for (const auto& r : all_commands()) table.insert(std::string(r.name));
    std::multiset<std::string> cased;
    for (const auto& c : all_cases()) cased.insert(std::string(c.name));
    for (const auto& n : table) EXPECT_EQ(cased.count(n), 1u) << n;
    for (const auto& n : cased) EXPECT_TRUE(table.count(n)) << n << " has a case but no row";
}

}  // namespace
}  // namespace lb::test
