// Tag listing, creation and deletion.
#include "records/json_writer.h"
#include "records/large_buffer.h"
#include "src/git/branches/branch_commands.h"
#include "src/git/branches/ref_listing.h"
#include "src/git/process/guard.h"
#include "src/git/process/ref_names.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

GitArgs tag_list_args() {
    GitArgs a{"tag", "-l"};
    a.option("--format=", tag_list_format());
    return a;
}

// The message goes on standard input: one argument is capped at 128 KiB, a message is not. Git
// cleans it up as it does a "-m" message (comment lines and surrounding blank lines removed).
GitArgs tag_create_args(const CheckedName& name, const std::optional<CheckedName>& ref, bool annotated) {
    GitArgs a{"tag"};
    if (annotated) {
        a.add("-a").add(name).add("-F").add("-");
    } else {
        a.add(name);
    }
    if (ref) a.add(*ref);
    return a;
}

GitArgs tag_delete_args(const CheckedName& name) {
    GitArgs a{"tag", "-d", "--"};
    a.add(name);
    return a;
}

// Each tag is written into the answer as soon as Git has listed it: with many tags, holding the
// whole listing and reading it after Git ends cost more than Git's own run.
Result<Json> list_tags(const RepoHandle& repo, const TagListRequest&) {
    JsonWriter w(std::size_t{64} << 10);
    open_tag_list_response(w, repo.repo_id);
    TagListStream tags([&w](TagInfo&& t) {
        const std::size_t texts = t.name.size() + t.sha.size() + (t.message ? t.message->size() : 0) +
                                  (t.tagger ? t.tagger->name.size() + t.tagger->email.size() : 0);
        // Every byte of the texts as an escape at worst, and the keys.
        w.reserve_streamed(6 * texts + 256, kStreamedAnswerBound);
        write_json(w, t);
    });
    GitCall call(tag_list_args());
    call.on_stdout = [&tags](std::string_view piece) { tags.feed(piece); };
    if (auto run = run_git(repo, std::move(call)); !run) return std::move(run).error();
    tags.finish();
    close_tag_list_response(w);
    return Json{w.take()};
}

Result<TagCreateArgs> checked_tag_create(const TagCreateRequest& req) {
    auto name = require_arg(req.name, "tag name", "Tag name");
    if (!name) return std::move(name).error();
    // The message as sent: Git's own cleanup takes off the ASCII white space it takes off any tag
    // message and keeps the rest (a no-break space at its end is the message's). White space alone
    // is no message.
    std::optional<std::string> message;
    if (req.message && !is_blank(*req.message)) message = *req.message;
    std::optional<CheckedName> ref;
    if (req.ref && !is_blank(*req.ref)) {
        auto r = require_arg(*req.ref, "Ref");
        if (!r) return std::move(r).error();
        ref = std::move(*r);
    }
    // A message makes the tag annotated whatever `annotated` says.
    if (!message && req.annotated) return invalid_argument_error("An annotated tag needs a message");
    return TagCreateArgs{std::move(*name), std::move(ref), std::move(message)};
}

Result<Prepared<TagCreateArgs>> check_tag_create(App& app, const TagCreateRequest& req) {
    auto args = checked_tag_create(req);
    if (!args) return std::move(args).error();
    return in_repo(app, req.repo_id, std::move(*args));
}

Result<OkResponse> create_tag(const RepoHandle& repo, TagCreateArgs args) {
    if (args.ref) {
        if (auto r = reach_revisions(repo, {&*args.ref}); !r) return std::move(r).error();
    }
    GitCall call{tag_create_args(args.name, args.ref, args.message.has_value())};
    call.input = std::move(args.message);
    if (auto r = run_git(repo, std::move(call)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

Result<Prepared<CheckedName>> check_tag_delete(App& app, const TagDeleteRequest& req) {
    if (!req.confirm) return invalid_argument_error(kConfirmRequired);
    auto name = require_arg(req.name, "tag name", "Tag name");
    if (!name) return std::move(name).error();
    return in_repo(app, req.repo_id, std::move(*name));
}

Result<OkResponse> delete_tag(const RepoHandle& repo, CheckedName name) {
    if (auto r = run_git(repo, tag_delete_args(name)); !r) return std::move(r).error();
    return OkResponse{repo.repo_id, true};
}

}  // namespace lb
