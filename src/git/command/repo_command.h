#pragma once
// Commands on an open repository: one row each, whose adapter decodes the request, runs the
// checks that come before the queue, joins the repository's queue as the row's rule says, runs the
// operation and answers.
//
//   // In the queue. Gets the handle and what the check made (or the request itself).
//   Result<OkResponse> discard(const RepoHandle& repo, DiscardArgs args);
//
//   // Before the queue (optional): refuses a bad request without waiting behind other work, in
//   // the order the command's texts need; resolves the repository and guards its values.
//   Result<Prepared<DiscardArgs>> check_discard(App& app, const DiscardRequest& req) {
//       if (!req.confirm) return invalid_argument_error(kConfirmRequired);
//       auto repo = resolve_repo(app, req.repo_id);
//       if (!repo) return std::move(repo).error();
//       auto paths = guard_paths(*repo, req.paths);
//       if (!paths) return std::move(paths).error();
//       return Prepared<DiscardArgs>{std::move(*repo), {std::move(*paths)}};
//   }
//
//   constexpr CommandRow kRows[] = {
//       repo_command<discard, check_discard>("git_discard", QueueRule::Exclusive),
//       repo_command<read_status>("git_status", QueueRule::Read),  // checks: resolve req.repo_id
//   };
//
// A check may take the request as `Request&&` instead, to keep a large value without copying it.
// Without a check the request is decoded from the operation's second parameter, its `repo_id`
// resolved, and the request itself handed to the operation. An operation may also take the
// application first (`op(App&, const RepoHandle&, Args)`) for a managed state it needs.
//
// Exclusive: the operation runs holding the queue, its Git runs without a time limit. Read: it
// starts once everything queued before it is done, and holds nothing. None: it runs at once.
// Waiting holds no thread (queue.h).
#include <string>
#include <string_view>
#include <utility>

#include "records/result.h"
#include "src/base/unique_function.h"
#include "src/git/command/prepared.h"
#include "src/git/process/queue.h"
#include "src/git/process/repo.h"
#include "src/git/process/runner.h"
#include "src/lib/command.h"

namespace lb {

// Calls keep the order they arrive in: the dispatcher takes a call's place in its repository's
// queue as the call arrives (the `repo_id` of its request, or a top-level `repoId`; none for a row
// without queue or an unknown repository), and the call's body runs within a CallPlaceScope, so that
// run_queued fills that place instead of joining the queue when the call's worker gets to it.
RepoLock::Place take_queue_place(const CommandRow& row, const Invocation& inv);
class CallPlaceScope {
  public:
    explicit CallPlaceScope(RepoLock::Place& place);
    ~CallPlaceScope();
    CallPlaceScope(const CallPlaceScope&) = delete;
    CallPlaceScope& operator=(const CallPlaceScope&) = delete;

  private:
    RepoLock::Place* previous_;
};

// Runs `work` under `rule` on the handle's queue. `work` gets the permit it holds (empty unless
// the rule is exclusive), so that it can let the queue go before it answers.
void run_queued(QueueRule rule, const RepoHandle& repo, UniqueFunction<void(RepoLock::Guard&)> work);

// Runs `op(repo)` under `rule` on the repository's queue, lets the queue go, then answers `reply`
// with the result. Where the call waited for its turn, the folder is first looked at again as
// resolve_repo looked at it: its files may have changed meanwhile so that Git works elsewhere.
// Every run of `op` in the folder, made with its handle or with its path alone, works with the
// folders the last look approved (runner.h).
template <class Op>
void answer_queued(QueueRule rule, RepoHandle repo, ReplyHandle reply, Op op) {
    const bool waited = rule == QueueRule::Exclusive || rule == QueueRule::Read;
    run_queued(rule, repo,
               [reply = std::move(reply), repo, op = std::move(op), waited](RepoLock::Guard& held) mutable {
                   if (waited) {
                       if (auto ok = check_work_tree_top_again(repo); !ok) {
                           held.release();
                           reply.err(error_json_text(std::move(ok).error()));
                           return;
                       }
                   }
                   ApprovedFoldersScope approved(repo.approved);
                   auto result = op(std::as_const(repo));
                   held.release();
                   answer(reply, std::move(result));
               });
}

namespace command_detail {

template <class Req>
Result<Prepared<Req>> resolve_request(App& app, Req&& req) {
    const std::string repo_id = req.repo_id;
    return in_repo(app, repo_id, std::move(req));
}

template <auto Run, auto Check>
struct RequestOf {
    using type = Param<Check, 1>;
};
template <auto Run>
struct RequestOf<Run, nullptr> {
    using type = Param<Run, kArity<Run> - 1>;
};

template <auto Run, auto Check>
void repo_body(const CommandRow& row, Invocation&& inv) {
    constexpr bool kChecked = !std::is_same_v<decltype(Check), std::nullptr_t>;
    constexpr bool kRunTakesApp = kTakesApp<Run>;
    using Req = typename RequestOf<Run, Check>::type;
    Req req{};
    if (!take_arg<GitCommandError>(inv, req, row.arg_key)) return;
    auto prepared = [&] {
        if constexpr (kChecked) {
            // A check that takes the request itself may keep its values instead of copying them.
            return Check(*inv.app, std::move(req));
        } else {
            return resolve_request(*inv.app, std::move(req));
        }
    }();
    if (!prepared) return fail(inv, std::move(prepared).error());
    RepoHandle repo = std::move(prepared->repo);
    App* app = inv.app;
    answer_queued(row.queue, repo, std::move(inv.reply),
                  [args = std::move(prepared->args), app](const RepoHandle& r) mutable {
                      if constexpr (kRunTakesApp) {
                          return Run(*app, r, std::move(args));
                      } else {
                          (void)app;
                          return Run(r, std::move(args));
                      }
                  });
}

}  // namespace command_detail

template <auto Run, auto Check = nullptr>
constexpr CommandRow repo_command(std::string_view name, QueueRule queue,
                                  CommandMode mode = CommandMode::Async) {
    return CommandRow{name,  mode,
                      queue, &command_detail::repo_body<Run, Check>,
                      "req", argument_type<typename command_detail::RequestOf<Run, Check>::type>};
}

}  // namespace lb
