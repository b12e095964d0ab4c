// Decoding of command arguments: the wrapped error texts, the object walk and its fault order, the
// array form, numbers, value descriptions, enumerations, nested records and the plain arguments.
#include "records/decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/argument_types.h"
#include "records/requests.h"
#include "src/app/headless_host.h"
#include "tests/support/decode_helpers.h"
#include "tests/support/request_fields.h"

namespace lb {
namespace {

using test::reason_of;

// Decodes a value that must decode.
template <class R>
R decoded(std::string_view value_json) {
    // Starts from a value-initialised record. If decoding fails, the check below records the
    // failure and the untouched record is still returned, so the caller's own checks run and may
    // fail as well.
    R out{};
    // The decoder takes the full argument object of a call, so the bare value is placed under a
    // key. That key has to match the "req" passed below, or the answer would be that the required
    // key is missing.
    std::string args = "{\"req\":";
    args.append(value_json).append("}");
    // The `false` says that the call did not carry a bytes payload; with `true` even well-formed
    // JSON is refused, as WrapsEveryFailureWithKeyAndCommand shows. The command name goes into
    // error texts, so any name will do here.
    auto e = decode_argument<R>(args, false, "cmd", "req", out);
    EXPECT_EQ(e, std::nullopt) << value_json;
    return out;
}

using Decode = std::optional<std::string> (*)(std::string_view);

// One input with its expected outcome. The decoder is part of the case, so a single list can mix
// records of different types and group the cases by the rule they show.
struct Case {
    Decode decode;
    const char* value;
    const char* reason;  // nullptr: decodes
};

// Uses non-fatal checks, so one wrong case doesn't hide those after it, and prints the JSON input
// to tell the cases apart. The reasons compared here are the inner texts, without the "invalid
// args" wrapping that decode_argument puts around them.
void run_cases(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        auto got = c->decode(c->value);
        if (c->reason == nullptr) {
            EXPECT_EQ(got, std::nullopt) << c->value;
        } else {
            EXPECT_EQ(got, std::optional<std::string>(c->reason)) << c->value;
        }
    }
}

// ---- The wrapped texts --------------------------------------------------------------------------

TEST(DecodeArgument, WrapsEveryFailureWithKeyAndCommand) {
    RepoIdRequest r;
    // An absent argument is worded differently from an absent field: the text names the command a
    // second time and says "required key", because the fault lies in the call and not in the
    // record.
    EXPECT_EQ(decode_argument(R"({})", false, "git_status", "req", r),
              "invalid args `req` for command `git_status`: command git_status missing required key req");
    // Key names are not converted between spellings. `repoId` is just an unknown key here, so the
    // result is the same as for the empty object in the next check.
    EXPECT_EQ(decode_argument(R"({"req":{"repoId":"x"}})", false, "git_status", "req", r),
              "invalid args `req` for command `git_status`: missing field `repo_id`");
    EXPECT_EQ(decode_argument(R"({"req":{}})", false, "git_status", "req", r),
              "invalid args `req` for command `git_status`: missing field `repo_id`");
    // The payload flag decides the outcome by itself. The JSON given here would decode without a
    // fault if the flag were false.
    EXPECT_EQ(
        decode_argument(R"({"req":{"repo_id":"a"}})", true, "git_status", "req", r),
        "invalid args `req` for command `git_status`: command git_status expected a value for key req but "
        "the IPC call used a bytes payload");
    WorktreeLockRequest w;
    EXPECT_EQ(decode_argument(R"({"req":{"repo_id":"r","path":"p"}})", false, "git_worktree_lock", "req", w),
              "invalid args `req` for command `git_worktree_lock`: missing field `lock`");
}

// Argument text that is not a JSON object is treated as an object without the key. That includes
// text that cannot be parsed and empty text, so a caller sees no separate syntax error.
TEST(DecodeArgument, ArgumentsThatAreNotAnObjectLackTheKey) {
    RepoIdRequest r;
    // The third text holds a valid argument object inside an array. It is refused as well, so the
    // key is not searched for at a deeper level.
    const char* texts[] = {"null", "[]", "[{\"req\":{\"repo_id\":\"a\"}}]", "\"req\"", "5", "", "{not json"};
    for (const char* t : texts) {
        EXPECT_EQ(decode_argument(t, false, "git_log", "req", r),
                  "invalid args `req` for command `git_log`: command git_log missing required key req")
            << t;
    }
}

TEST(DecodeArgument, TelemetryReadsItsRecordUnderConfig) {
    TelemetryConfig c;
    // The record is complete, but it stands under `req` while the caller asks for `config`. The
    // key is a parameter of the call and there is no fallback to the usual one.
    EXPECT_EQ(decode_argument(R"({"req":{"enabled":true,"installId":"i","language":"en","screen":"s"}})",
                              false, "telemetry_configure", "config", c),
              "invalid args `config` for command `telemetry_configure`: command telemetry_configure missing "
              "required key config");
    EXPECT_EQ(decode_argument(R"({"config":{"enabled":true,"installId":"i","language":"en","screen":"s"}})",
                              false, "telemetry_configure", "config", c),
              std::nullopt);
    EXPECT_TRUE(c.enabled);
    // The JSON key is `installId` and the C++ member is `install_id`, so the two names have to be
    // kept apart when either is changed.
    EXPECT_EQ(c.install_id, "i");
    EXPECT_EQ(c.language, "en");
    EXPECT_EQ(c.screen, "s");
    // Offers two near misses of the key, the member's own spelling and an all-lowercase one. Both
    // are skipped as unknown, which leaves the field missing.
    EXPECT_EQ(reason_of<TelemetryConfig>(R"({"enabled":true,"install_id":"i","installid":"i","language":"en",
                                            "screen":"s"})"),
              "missing field `installId`");
}

// A caller may rely on its record being either fully replaced or not changed at all.
TEST(DecodeArgument, FailureLeavesTheOutputUntouched) {
    CommitRequest c;
    // These values differ from both the defaults and the input, so a partly written record would
    // show. In key order `message` comes before the faulty `no_verify`, which means a good new
    // value for it is met before the fault and must still not reach the output.
    c.message = "kept";
    c.amend = true;
    EXPECT_NE(decode_argument(R"({"req":{"repo_id":"r","message":"m","no_verify":1}})", false, "git_commit",
                              "req", c),
              std::nullopt);
    EXPECT_EQ(c.message, "kept");
    EXPECT_TRUE(c.amend);
    EXPECT_EQ(c.repo_id, "");
}

// The members beside the requested key may hold anything, including kinds no record accepts. They
// are not examined, so a call can carry more arguments than one decode asks for.
TEST(DecodeArgument, OtherMembersOfTheArgumentObjectAreIgnored) {
    RepoIdRequest r;
    EXPECT_EQ(
        decode_argument(R"({"state":5,"req":{"repo_id":"a"},"zzz":null})", false, "git_status", "req", r),
        std::nullopt);
    EXPECT_EQ(r.repo_id, "a");
}

TEST(DecodeArgument, RepeatedKeyKeepsTheLastValue) {
    // The JSON reader keeps one value per key, the last one; the decoder never sees the first.
    auto r = decoded<RepoIdRequest>(R"({"repo_id":5,"repo_id":"second"})");
    EXPECT_EQ(r.repo_id, "second");
    // The later value decides even when it is the worse one: a valid string followed by null fails
    // just as null alone would.
    EXPECT_EQ(reason_of<RepoIdRequest>(R"({"repo_id":"first","repo_id":null})"),
              "invalid type: null, expected a string");
    // The same holds one level up, for the argument key itself. The first `req` would be refused
    // for being a number, but the second replaces it before decoding starts.
    RepoIdRequest out;
    EXPECT_EQ(decode_argument(R"({"req":5,"req":{"repo_id":"x"}})", false, "git_status", "req", out),
              std::nullopt);
    EXPECT_EQ(out.repo_id, "x");
}

// A call whose text is given up to the decoding keeps a long text value in the text's own memory
// (a file written back is held once), and answers as the reading that leaves the text does.
TEST(DecodeArgument, TakenTextKeepsALongValueInItsMemory) {
    const std::string file = std::string(1 << 20, 'x') + R"(\n\u00e9)" + std::string(1000, 'y');
    std::string args =
        R"({"req":{"repo_id":"r","path":"a.txt","content":")" + file + R"(","expected_sha":null}})";
    // The address must be read before the move, since `args` is given away afterwards. A string
    // this long keeps its characters on the heap, and moving it normally hands that block over, so
    // the address stays comparable.
    const char* storage = args.data();
    RepoFileWriteRequest req;
    EXPECT_EQ(take_argument(std::move(args), false, "fs_write_repo_file", "req", req), std::nullopt);
    // The value begins exactly where the argument text began, although `{"req":{` and other
    // members stood in front of it there. It was therefore shifted to the front of the same block
    // and not copied into a new one.
    EXPECT_EQ(req.content.data(), storage);
    EXPECT_EQ(req.content, std::string(1 << 20, 'x') + "\n\xC3\xA9" + std::string(1000, 'y'));
    EXPECT_EQ(req.repo_id, "r");
    EXPECT_EQ(req.path, "a.txt");
    EXPECT_EQ(req.expected_sha, std::nullopt);

    const std::string long_value = std::string(100000, 'z');
    // Faults of different kinds, most of them around a long value: a wrong type after it, a
    // missing field, an array that is too short, arguments that are not an object, and a string
    // that is never closed. They check that reusing the memory does not change which fault is
    // reported.
    const std::vector<std::string> faulty = {
        R"({"req":{"repo_id":"r","path":"p","content":")" + long_value + R"(","expected_sha":5}})",
        R"({"req":{"repo_id":"r","path":"p"}})", R"({"req":[")" + long_value + R"("]})", R"([1])",
        R"({"req":{"repo_id":"r","path":"p","content":")" + long_value + R"(})"};
    for (const auto& text : faulty) {
        // Two separate records, so that the result of one reading cannot influence the other.
        RepoFileWriteRequest left, taken;
        const auto expected = decode_argument(text, false, "fs_write_repo_file", "req", left);
        // Passes a copy because take_argument consumes its text, while `text` belongs to the list
        // and has already been read by the plain decode above.
        EXPECT_EQ(take_argument(std::string(text), false, "fs_write_repo_file", "req", taken), expected);
        // Makes sure that each text really fails. Two successful decodes would also agree with
        // each other and prove nothing about the error path.
        ASSERT_NE(expected, std::nullopt);
    }
}

// ---- Object walk and fault order ----------------------------------------------------------------

TEST(DecodeObject, FaultOrder) {
    // Two orders are at work. Faulty values are found in the sorted order of the keys: in
    // `{"repo_id":5,"path":2}` the 2 is reported, since `path` sorts before `repo_id`. Missing
    // fields come after that and follow the declared order: HookToggleRequest with just `repo_id`
    // lacks `name` and `enable`, and `name` is reported although `enable` sorts first.
    const Case cases[] = {
        // The faulty member whose key sorts first is reported, before any missing field.
        {reason_of<WorktreeLockRequest>, R"({"repo_id":5,"path":2})",
         "invalid type: integer `2`, expected a string"},
        {reason_of<WorktreeLockRequest>, R"({"path":"x"})", "missing field `repo_id`"},
        {reason_of<WorktreeLockRequest>, R"({"lock":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {reason_of<ResetRequest>, R"({"confirm":"x","mode":5})",
         "invalid type: string \"x\", expected a boolean"},
        {reason_of<ResetRequest>, R"({})", "missing field `repo_id`"},
        {reason_of<ResetRequest>, R"({"repo_id":"r1"})", "missing field `mode`"},
        {reason_of<CommitRequest>, R"({"repo_id":"r","amend":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {reason_of<CheckoutRequest>, R"({"repo_id":7,"ref":"x","confirm":null})",
         "invalid type: null, expected a boolean"},
        {reason_of<HttpFetchRequest>, R"({"url":1,"body":2})",
         "invalid type: integer `2`, expected a string"},
        {reason_of<HttpFetchRequest>, R"({"method":3})", "invalid type: integer `3`, expected a string"},
        {reason_of<SearchRequest>, R"({"repo_id":"r","search_type":5})",
         "invalid type: integer `5`, expected a string"},
        {reason_of<OAuthRefreshRequest>, R"({"client_id":1,"base_url":2})",
         "invalid type: integer `2`, expected a string"},
        {reason_of<OAuthRefreshRequest>, R"({"client_id":"c","client_secret":"s"})",
         "missing field `platform`"},
        {reason_of<TelemetryConfig>, R"({"installId":1,"enabled":"x"})",
         "invalid type: string \"x\", expected a boolean"},
        {reason_of<HookToggleRequest>, R"({"repo_id":"r"})", "missing field `name`"},
        {reason_of<ComposerApplyRequest>,
         R"({"repo_id":"r","run_id":"u","k":1,"expected_pre_tree":"t","tree":"t"})",
         "missing field `expected_head`"},
        // Byte order, not alphabetical order ignoring case: "Z" sorts before "a".
        {reason_of<SSHTestRequest>, R"({"remote_url":1,"host":2,"key_path":3})",
         "invalid type: integer `2`, expected a string"},
        // Unknown keys are skipped whatever they hold; keys are case-sensitive and never converted.
        {reason_of<RepoIdRequest>, R"({"repo_id":"r","extra":[1,{"a":null}]})", nullptr},
        {reason_of<RepoIdRequest>, R"({"Repo_id":"r"})", "missing field `repo_id`"},
        {reason_of<RepoIdRequest>, R"({"repo_id":null})", "invalid type: null, expected a string"},
        {reason_of<RepoIdRequest>, R"({"repo_id":5})", "invalid type: integer `5`, expected a string"},
        {reason_of<RepoIdRequest>, R"({"repo_id":""})", nullptr},
    };
    run_cases(std::begin(cases), std::end(cases));
}

TEST(DecodeObject, PresenceRules) {
    // Three sorts of fields are told apart. A required field must be present, a defaulted one may
    // be left out but refuses null, and an optional one takes both. The same key can differ by
    // record: `staged` accepts null in DiffRequest and refuses it in DiffFileRequest, and `sha` is
    // required in StashDropRequest but not in StashIndexRequest.
    const Case cases[] = {
        // Required confirmations.
        {reason_of<DiscardRequest>, R"({"repo_id":"r","paths":[]})", "missing field `confirm`"},
        {reason_of<TagDeleteRequest>, R"({"repo_id":"r","name":"n"})", "missing field `confirm`"},
        {reason_of<MergeAbortRequest>, R"({"repo_id":"r"})", "missing field `confirm`"},
        {reason_of<ShaRequest>, R"({"repo_id":"r","sha":"s"})", "missing field `confirm`"},
        {reason_of<StashDropRequest>, R"({"repo_id":"r","index":0,"sha":"s"})", "missing field `confirm`"},
        {reason_of<StashDropRequest>, R"({"repo_id":"r","index":0,"confirm":true})", "missing field `sha`"},
        {reason_of<RemoteBranchDeleteRequest>, R"({})", "missing field `repo_id`"},
        {reason_of<RemoteBranchDeleteRequest>, R"({"repo_id":"r","confirm":true})", "missing field `remote`"},
        {reason_of<RemoteAddRequest>, R"({"repo_id":"r","name":"n"})", "missing field `url`"},
        {reason_of<RemoteSetUrlRequest>, R"({"repo_id":"r","name":"n"})", "missing field `url`"},
        {reason_of<ResolveRefRequest>, R"({"repo_id":"r","kind":"tag"})", "missing field `name`"},
        {reason_of<RebaseAbortRequest>, R"({"repo_id":"r"})", nullptr},
        {reason_of<ApplyLinesRequest>, R"({"repo_id":"r","path":"p","patch":"x"})", nullptr},
        // Defaulted fields refuse null; optional fields accept it.
        {reason_of<MergeRequest>, R"({"repo_id":"r","branch":"b","no_ff":null})",
         "invalid type: null, expected a boolean"},
        {reason_of<DiffFileRequest>, R"({"repo_id":"r","path":"p","staged":null})",
         "invalid type: null, expected a boolean"},
        {reason_of<CreatePatchRequest>, R"({"repo_id":"r","staged":null})",
         "invalid type: null, expected a boolean"},
        {reason_of<DiffRequest>, R"({"repo_id":"r","staged":null})", nullptr},
        {reason_of<CommitRequest>, R"({"repo_id":"r","message":"m","co_authors":null})",
         "invalid type: null, expected a sequence"},
        {reason_of<StashSaveRequest>, R"({"repo_id":"r","paths":null})",
         "invalid type: null, expected a sequence"},
        {reason_of<StashSaveRequest>, R"({"repo_id":"r","paths":["a",2]})",
         "invalid type: integer `2`, expected a string"},
        {reason_of<SparseSetRequest>, R"({"repo_id":"r","paths":[1]})",
         "invalid type: integer `1`, expected a string"},
        {reason_of<SparseSetRequest>, R"({"repo_id":"r","paths":"a"})",
         "invalid type: string \"a\", expected a sequence"},
        {reason_of<ProviderListReposRequest>, R"({"platform":"p","token":"t","per_page":null})",
         "invalid type: null, expected u32"},
        {reason_of<ProviderListReposRequest>, R"({"platform":"p","token":"t","max_repos":null})", nullptr},
        {reason_of<OAuthStartRequest>, R"({"platform":"p","client_id":"c","client_secret":null})",
         "invalid type: null, expected a string"},
        {reason_of<OAuthStartRequest>, R"({"platform":"p","client_id":"c"})",
         "missing field `client_secret`"},
        {reason_of<OAuthStartRequest>, R"({"platform":"p","client_id":"c","client_secret":"","relay":null})",
         "invalid type: null, expected a boolean"},
        {reason_of<PtyResizeRequest>, R"({"session_id":"s","cols":null,"rows":1})",
         "invalid type: null, expected u16"},
        {reason_of<SSHWriteConfigRequest>, R"({"hosts":[]})", "missing field `profile_id`"},
        {reason_of<CredentialStoreRequest>, R"({"account_id":"a","token":null})",
         "invalid type: null, expected a string"},
        {reason_of<DeviceFinishRequest>,
         R"({"client_id":"c","device_code":"d","interval":null,"expires_in":1})",
         "invalid type: null, expected u64"},
        {reason_of<HttpFetchRequest>, R"({"url":"u","headers":{"a":"1","b":2}})",
         "invalid type: integer `2`, expected a string"},
        {reason_of<HttpFetchRequest>, R"({"url":"u","headers":["a"]})",
         "invalid type: sequence, expected a map"},
        {reason_of<HttpFetchRequest>,
         R"({"url":"u","headers":null,"method":null,"body":null,"timeout_ms":null})", nullptr},
        {reason_of<HttpFetchRequest>, R"({"url":"u","timeout_ms":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
    };
    run_cases(std::begin(cases), std::end(cases));
}

TEST(DecodeObject, DefaultsAndNoneAreFilledIn) {
    auto log = decoded<LogRequest>(R"({"repo_id":"r","maxCount":5})");
    // The input spells the key `maxCount`, which is skipped as unknown, so the 5 has no effect and
    // the optional field stays empty.
    EXPECT_EQ(log.max_count, std::nullopt);
    EXPECT_EQ(log.skip, std::nullopt);
    // This default is true, unlike that of most flags here, so a zero-initialised record would not
    // equal a decoded one.
    EXPECT_TRUE(log.all_refs);
    EXPECT_TRUE(log.hidden_refs.empty());
    EXPECT_TRUE(log.solo_refs.empty());

    auto side = decoded<CheckoutConflictSideRequest>(R"({"repo_id":"r","path":"p"})");
    // `stage` also defaults to true when it is left out, as does `delete_branch` just below, while
    // `rebase` beside it defaults to false.
    EXPECT_TRUE(side.stage);
    auto finish = decoded<GitFlowFinishRequest>(R"({"repo_id":"r","kind":"release","name":"1.0"})");
    EXPECT_TRUE(finish.delete_branch);
    EXPECT_FALSE(finish.rebase);
    EXPECT_EQ(finish.tag_message, std::nullopt);
    EXPECT_EQ(finish.kind, FlowKind::release);

    auto pull = decoded<PullRequest>(R"({"repo_id":"r"})");
    // An absent mode is a real enumerator, `config`, and not an empty optional, whereas remote and
    // branch are left empty for the code that runs the command.
    EXPECT_EQ(pull.mode, PullMode::config);
    EXPECT_EQ(pull.remote, std::nullopt);
    EXPECT_EQ(pull.branch, std::nullopt);

    auto push = decoded<PushRequest>(R"({"repo_id":"r","setUpstream":true})");
    // The request says `setUpstream`, which is not the key, so the flag keeps its default without
    // any error. A caller who misspells an optional key gets no hint from the decoder.
    EXPECT_FALSE(push.set_upstream);

    auto repos = decoded<ProviderListReposRequest>(R"({"platform":"p","token":"t"})");
    // The default of 30 stands in for an absent key and for nothing else. The check with
    // `"per_page":0` shows that an explicit zero is kept and not taken to mean "unset".
    EXPECT_EQ(repos.per_page, 30u);
    EXPECT_EQ(repos.max_repos, std::nullopt);
    EXPECT_EQ(decoded<ProviderListReposRequest>(R"({"platform":"p","token":"t","per_page":0})").per_page, 0u);

    // Null for an optional field leaves it empty, just as if the key were absent, and the
    // defaulted `prune` beside it is not affected.
    auto fetch = decoded<FetchRequest>(R"({"repo_id":"r","remote":null})");
    EXPECT_EQ(fetch.remote, std::nullopt);
    EXPECT_FALSE(fetch.prune);

    auto clone = decoded<CloneRequest>(R"({"url":"u","dir":"d","single_branch":null})");
    EXPECT_EQ(clone.single_branch, std::nullopt);
    EXPECT_EQ(clone.shallow, std::nullopt);

    auto id = decoded<SetIdentityRequest>(R"({"repo_id":"r","name":"n","email":"e","profile_id":null})");
    EXPECT_EQ(id.profile_id, std::nullopt);
    EXPECT_EQ(id.stale_name, std::nullopt);

    // One optional field is given as null and the other is left out, and both end up empty.
    auto pty = decoded<PtySpawnRequest>(R"({"repo_id":"r","cols":null})");
    EXPECT_EQ(pty.cols, std::nullopt);
    EXPECT_EQ(pty.shell, std::nullopt);

    auto host = decoded<SSHHostConfigEntry>(R"({"host":"h","identity_file":"i"})");
    EXPECT_FALSE(host.identities_only);
    EXPECT_EQ(host.user, std::nullopt);
}

// Code that uses these records cannot tell a null from an absent key, so no meaning may be
// attached to the difference.
TEST(DecodeObject, OptionalGivenNullEqualsOptionalLeftOut) {
    auto a = decoded<WorktreeAddRequest>(R"({"repo_id":"r","path":"p","branch":null})");
    auto b = decoded<WorktreeAddRequest>(R"({"repo_id":"r","path":"p"})");
    EXPECT_EQ(a.branch, b.branch);
    EXPECT_EQ(a.branch, std::nullopt);
    EXPECT_EQ(decoded<HooksPathRequest>(R"({"repo_id":"r1","path":null})").path, std::nullopt);
    EXPECT_EQ(decoded<SubmodulePathRequest>(R"({"repo_id":"r1"})").path, std::nullopt);
}

TEST(DecodeObject, ValuesReachTheirMembers) {
    auto c = decoded<CommitRequest>(
        R"({"repo_id":"r","message":"m\n","amend":true,"no_verify":true,"co_authors":["A <a@x>","B"]})");
    EXPECT_EQ(c.repo_id, "r");
    EXPECT_EQ(c.message, "m\n");
    EXPECT_TRUE(c.amend);
    EXPECT_TRUE(c.no_verify);
    EXPECT_EQ(c.co_authors, (std::vector<std::string>{"A <a@x>", "B"}));

    auto t = decoded<TagPushRequest>(R"({"repo_id":"r","remote":"o","tag":"v1","delete":true})");
    // `delete` is a C++ keyword, so the member has a trailing underscore while the JSON key does
    // not.
    EXPECT_TRUE(t.delete_);
    EXPECT_FALSE(t.confirm);

    auto h = decoded<HttpFetchRequest>(
        R"({"url":"https://x","method":"POST","headers":{"b":"2","a":"1"},"body":"","timeout_ms":18446744073709551615})");
    EXPECT_EQ(h.method, "POST");
    // The headers arrive in the order b, a. The member compares equal to a std::map, which sorts
    // by key, so the order in which they were sent is not kept.
    EXPECT_EQ(h.headers, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
    // An empty text is a value: the optional body holds "" here and is not empty itself.
    EXPECT_EQ(h.body, "");
    // 18446744073709551615 is the largest 64-bit unsigned value. Had it passed through a double on
    // the way, it would have been rounded to 18446744073709551616.
    EXPECT_EQ(h.timeout_ms, UINT64_MAX);

    auto l = decoded<LogRequest>(
        R"({"repo_id":"r","max_count":0,"skip":4294967295,"all_refs":false,"hidden_refs":["a"],"solo_refs":["b","c"]})");
    // Zero is a count like any other and leaves the optional filled. The `skip` below is the other
    // end of the range, 4294967295, the largest 32-bit value.
    EXPECT_EQ(l.max_count, 0u);
    EXPECT_EQ(l.skip, 4294967295u);
    EXPECT_FALSE(l.all_refs);
    EXPECT_EQ(l.hidden_refs, std::vector<std::string>{"a"});
    EXPECT_EQ(l.solo_refs, (std::vector<std::string>{"b", "c"}));

    auto d = decoded<OpenDiffToolRequest>(
        R"({"repo_id":"r","path":"p","source":"commit","sha":"abc","mode":{"custom":null},"custom_command":"x $LOCAL"})");
    EXPECT_EQ(d.source, DiffSource::commit);
    // The mode was sent as `{"custom":null}`, the map form of an enumeration, and gives the same
    // enumerator as the plain string "custom" would.
    EXPECT_EQ(d.mode, DiffToolMode::custom);
    EXPECT_EQ(d.sha, "abc");
    EXPECT_EQ(d.custom_command, "x $LOCAL");

    auto p = decoded<PtyResizeRequest>(R"({"session_id":"s","cols":65535,"rows":0})");
    // 65535 is the largest value a 16-bit column count can hold; 65536 is refused under
    // UnsignedRanges. Zero rows also pass, so a lower limit is not the decoder's concern.
    EXPECT_EQ(p.cols, 65535);
    EXPECT_EQ(p.rows, 0);

    auto dev =
        decoded<DeviceFinishRequest>(R"({"client_id":"c","device_code":"d","interval":5,"expires_in":900})");
    EXPECT_EQ(dev.interval, 5u);
    EXPECT_EQ(dev.expires_in, 900u);

    // Texts are taken as sent: no trimming, escapes resolved, non-ASCII kept.
    EXPECT_EQ(decoded<OpenRepoRequest>(R"({"path":"  /tmp/a b\\c\u00e9 "})").path, "  /tmp/a b\\c\xc3\xa9 ");
}

// ---- Array form ---------------------------------------------------------------------------------

TEST(DecodeArray, Lengths) {
    // For a short array the number is the zero-based position of the first field that needs an
    // element and finds none, which is not always the array's size. WorktreeRemoveRequest given
    // `["r","p"]` may do without `force` at position 2 and fails at `confirm`, so the text says 3.
    // LogRequest given `["r1"]` stops at `max_count` and says 1. For a long array the number is
    // the full size.
    const Case cases[] = {
        {reason_of<RepoIdRequest>, R"([])", "invalid length 0, expected struct RepoIdRequest with 1 element"},
        {reason_of<RepoIdRequest>, R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
        {reason_of<RepoIdRequest>, R"(["a"])", nullptr},
        {reason_of<RepoIdRequest>, R"([5])", "invalid type: integer `5`, expected a string"},
        {reason_of<CloseRepoRequest>, R"([])",
         "invalid length 0, expected struct CloseRepoRequest with 1 element"},
        {reason_of<CloseRepoRequest>, R"(["r1","x"])", "invalid length 2, expected fewer elements in array"},
        {reason_of<WorktreeRemoveRequest>, R"(["r","p"])",
         "invalid length 3, expected struct WorktreeRemoveRequest with 4 elements"},
        {reason_of<WorktreeRemoveRequest>, R"(["r","p","q"])",
         "invalid type: string \"q\", expected a boolean"},
        {reason_of<ResetRequest>, R"(["r1","soft"])",
         "invalid length 3, expected struct ResetRequest with 4 elements"},
        {reason_of<ResetRequest>, R"(["r1","soft","HEAD"])",
         "invalid length 3, expected struct ResetRequest with 4 elements"},
        {reason_of<ResetRequest>, R"(["r1","soft",null,true])", nullptr},
        {reason_of<ResetRequest>, R"(["r1","Soft",null,true])",
         "unknown variant `Soft`, expected one of `soft`, `mixed`, `hard`"},
        {reason_of<LogRequest>, R"(["r1"])", "invalid length 1, expected struct LogRequest with 6 elements"},
        {reason_of<LogRequest>, R"(["r1",null])",
         "invalid length 2, expected struct LogRequest with 6 elements"},
        {reason_of<DiffRequest>, R"(["r"])", "invalid length 1, expected struct DiffRequest with 2 elements"},
        {reason_of<CreatePatchRequest>, R"(["r"])", nullptr},
        {reason_of<ShaRequest>, R"(["r1","abc",1])", "invalid type: integer `1`, expected a boolean"},
        {reason_of<ShaRequest>, R"(["r1","abc",true,1])",
         "invalid length 4, expected fewer elements in array"},
        // Surplus elements are not examined; a fault inside the record wins over the length.
        {reason_of<ShaRequest>, R"(["r1",2,true,1])", "invalid type: integer `2`, expected a string"},
        {reason_of<HookToggleRequest>, R"(["r","n"])",
         "invalid length 2, expected struct HookToggleRequest with 3 elements"},
        {reason_of<PtyResizeRequest>, R"(["s",80])",
         "invalid length 2, expected struct PtyResizeRequest with 3 elements"},
        {reason_of<SSHTestRequest>, R"([])", nullptr},
        {reason_of<SSHTestRequest>, R"(["a","b","c","d"])",
         "invalid length 4, expected fewer elements in array"},
        {reason_of<OAuthStartRequest>, R"(["github","c"])",
         "invalid length 2, expected struct OAuthStartRequest with 5 elements"},
        {reason_of<DeviceStartRequest>, R"([])",
         "invalid length 0, expected struct DeviceStartRequest with 1 element"},
        {reason_of<BitbucketAuthorizeRequest>, R"([])",
         "invalid length 0, expected struct BitbucketAuthorizeRequest with 1 element"},
        {reason_of<ProviderListReposRequest>, R"(["github","t",null,null])",
         "invalid type: null, expected u32"},
        {reason_of<HttpFetchRequest>, R"(["u",null,null,null])",
         "invalid length 4, expected struct HttpFetchRequest with 5 elements"},
        {reason_of<PtySpawnRequest>, R"(["r"])",
         "invalid length 1, expected struct PtySpawnRequest with 4 elements"},
    };
    run_cases(std::begin(cases), std::end(cases));
}

TEST(DecodeArray, SameRecordAsObjectForm) {
    // The two nulls hold the places of `max_count` and `skip`, which the array form demands. The
    // three fields after them may be cut off and then take the same defaults as in the object
    // form.
    auto a = decoded<LogRequest>(R"(["r1",null,null])");
    EXPECT_EQ(a.repo_id, "r1");
    EXPECT_TRUE(a.all_refs);
    EXPECT_TRUE(a.hidden_refs.empty());

    auto f = decoded<GitFlowFinishRequest>(R"(["r","hotfix","1.2"])");
    EXPECT_EQ(f.kind, FlowKind::hotfix);
    EXPECT_EQ(f.name, "1.2");
    // Both flags stand behind the end of the array, and each takes its own default: true for this
    // one and false for `rebase`.
    EXPECT_TRUE(f.delete_branch);
    EXPECT_FALSE(f.rebase);

    // Position decides the meaning here, so the null for `search_type` cannot be dropped; without
    // it the 7 would land in a text field and be refused.
    auto s = decoded<SearchRequest>(R"(["r","q",null,7,"2024-01-01","2024-02-01"])");
    EXPECT_EQ(s.max_count, 7u);
    EXPECT_EQ(s.after, "2024-01-01");
    EXPECT_EQ(s.before, "2024-02-01");

    // The two booleans differ on purpose. If the declared order of `force` and `confirm` were
    // swapped, equal values would not reveal it.
    auto w = decoded<WorktreeRemoveRequest>(R"(["r","p",true,false])");
    EXPECT_TRUE(w.force);
    EXPECT_FALSE(w.confirm);

    auto o = decoded<OAuthStartRequest>(R"(["github","c","s"])");
    EXPECT_EQ(o.base_url, std::nullopt);
    EXPECT_FALSE(o.relay);

    auto p = decoded<ProviderListReposRequest>(R"(["github","t"])");
    // Leaving the element out gives the default 30, while a null in its place is refused, as the
    // Lengths test shows for the same record.
    EXPECT_EQ(p.per_page, 30u);
    EXPECT_EQ(p.api_url, std::nullopt);
    EXPECT_EQ(p.username, std::nullopt);

    auto k = decoded<SSHWriteTextFileRequest>(R"(["p","c"])");
    EXPECT_EQ(k.mode, std::nullopt);
    auto t = decoded<TelemetryConfig>(R"([false,"id","de","800x600"])");
    EXPECT_EQ(t.install_id, "id");
}

// ---- Numbers ------------------------------------------------------------------------------------

TEST(DecodeNumbers, UnsignedRanges) {
    // The wording separates two faults. An integer outside the range is an "invalid value", while
    // anything that is not an integer is an "invalid type". 5.0 belongs to the second kind
    // although it is whole, because a fraction or an exponent in the text makes it a
    // floating-point number. `-0` still counts as zero and passes, and 18446744073709551616, one
    // past the 64-bit limit, is described as a rounded double.
    const Case cases[] = {
        {reason_of<ComposerApplyRequest>,
         R"({"repo_id":"r","run_id":"u","k":4294967295,"expected_head":"h","expected_pre_tree":"t","tree":"t","message":"m"})",
         nullptr},
        {reason_of<StashIndexRequest>, R"({"repo_id":"r","index":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {reason_of<StashIndexRequest>, R"({"repo_id":"r","index":-1})",
         "invalid value: integer `-1`, expected u32"},
        {reason_of<StashIndexRequest>, R"({"repo_id":"r","index":-0})", nullptr},
        {reason_of<StashIndexRequest>, R"({"repo_id":"r","index":2.5})",
         "invalid type: floating point `2.5`, expected u32"},
        {reason_of<StashIndexRequest>, R"({"repo_id":"r","index":5.0})",
         "invalid type: floating point `5.0`, expected u32"},
        {reason_of<StashIndexRequest>, R"({"repo_id":"r","index":5e0})",
         "invalid type: floating point `5.0`, expected u32"},
        {reason_of<StashIndexRequest>, R"({"repo_id":"r","index":"5"})",
         "invalid type: string \"5\", expected u32"},
        {reason_of<StashIndexRequest>, R"({"repo_id":"r","index":true})",
         "invalid type: boolean `true`, expected u32"},
        {reason_of<StashIndexRequest>, R"({"repo_id":"r","index":[]})",
         "invalid type: sequence, expected u32"},
        {reason_of<StashIndexRequest>, R"({"repo_id":"r","index":{}})", "invalid type: map, expected u32"},
        {reason_of<StashIndexRequest>, R"({"repo_id":"r","index":-9223372036854775808})",
         "invalid value: integer `-9223372036854775808`, expected u32"},
        {reason_of<StashIndexRequest>, R"({"repo_id":"r","index":18446744073709551615})",
         "invalid value: integer `18446744073709551615`, expected u32"},
        {reason_of<ReflogRequest>, R"({"repo_id":"r","max_count":null})", nullptr},
        {reason_of<ReflogRequest>, R"({"repo_id":"r","max_count":"x"})",
         "invalid type: string \"x\", expected u32"},
        {reason_of<PtyResizeRequest>, R"({"session_id":"s","cols":70000,"rows":1})",
         "invalid value: integer `70000`, expected u16"},
        {reason_of<PtyResizeRequest>, R"({"session_id":"s","cols":65536,"rows":1})",
         "invalid value: integer `65536`, expected u16"},
        {reason_of<PtyResizeRequest>, R"({"session_id":"s","cols":-1,"rows":1})",
         "invalid value: integer `-1`, expected u16"},
        {reason_of<PtyResizeRequest>, R"({"session_id":"s","cols":80.5,"rows":1})",
         "invalid type: floating point `80.5`, expected u16"},
        {reason_of<PtySpawnRequest>, R"({"repo_id":"r","cols":70000})",
         "invalid value: integer `70000`, expected u16"},
        // Integers beyond 64 bits are floating-point numbers.
        {reason_of<DeviceFinishRequest>,
         R"({"client_id":"c","device_code":"d","interval":18446744073709551616,"expires_in":1})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {reason_of<DeviceFinishRequest>,
         R"({"client_id":"c","device_code":"d","interval":5.5,"expires_in":1})",
         "invalid type: floating point `5.5`, expected u64"},
        {reason_of<DeviceFinishRequest>,
         R"({"client_id":"c","device_code":"d","interval":1,"expires_in":-1})",
         "invalid value: integer `-1`, expected u64"},
        {reason_of<DeviceFinishRequest>,
         R"({"client_id":"c","device_code":"d","interval":18446744073709551615,"expires_in":0})", nullptr},
        {reason_of<SSHWriteTextFileRequest>, R"({"path":"p","contents":"c","mode":4294967295})", nullptr},
        {reason_of<SSHWriteTextFileRequest>, R"({"path":"p","contents":"c","mode":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {reason_of<ProviderListReposRequest>, R"({"platform":"p","token":"t","max_repos":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
    };
    run_cases(std::begin(cases), std::end(cases));
}

// ---- Value descriptions -------------------------------------------------------------------------

TEST(DecodeDescriptions, FloatingPointShortestForm) {
    // Pairs a number as written in JSON with its description. A float keeps a decimal point even
    // when whole, so `1e2` reads `100.0`. Very small and very large values switch to an exponent:
    // 0.00001 is still written out while 1e-6 is not, and 1000000000000000.0 is while 1e16 becomes
    // `1e+16`, with a plus sign.
    const std::pair<const char*, const char*> cases[] = {
        {"5.0", "5.0"},
        {"100.0", "100.0"},
        {"1e2", "100.0"},
        {"0.00001", "0.00001"},
        {"0.000012", "0.000012"},
        {"1e-6", "1e-6"},
        {"1.5e-7", "1.5e-7"},
        {"1000000000000000", "1000000000000000"},  // an integer, not a float
        {"1000000000000000.0", "1000000000000000.0"},
        {"1e16", "1e+16"},
        {"1.5e16", "1.5e+16"},
        {"123456789.125", "123456789.125"},
        {"0.1", "0.1"},
        {"0.3", "0.3"},
        {"-2.5", "-2.5"},
        {"-0.0", "-0.0"},
        {"0.0", "0.0"},
        {"1.7976931348623157e308", "1.7976931348623157e+308"},
        {"5e-324", "5e-324"},
        {"99999999999999999999", "1e+20"},
        {"-99999999999999999999", "-1e+20"},
    };
    for (const auto& [in, text] : cases) {
        // One row is an integer that fits into 64 bits and gets the other wording. The input is
        // wrapped in a std::string so that `==` compares characters and not the addresses of two
        // literals.
        std::string expected =
            std::string(in) == "1000000000000000"
                ? "invalid type: integer `1000000000000000`, expected a string"
                : "invalid type: floating point `" + std::string(text) + "`, expected a string";
        // The number is pasted into the JSON without quotes, so the decoder sees the very spelling
        // from the table. The field takes a string, which makes any number a fault and brings out
        // its description.
        EXPECT_EQ(reason_of<OpenRepoRequest>(std::string(R"({"path":)") + in + "}"), expected) << in;
    }
}

TEST(DecodeDescriptions, StringsAreQuotedAndEscaped) {
    const std::pair<const char*, const char*> cases[] = {
        {R"("5")", R"(string "5")"},
        {R"("")", R"(string "")"},
        {R"("a\"b")", R"(string "a\"b")"},
        {R"("a\\b")", R"(string "a\\b")"},
        {R"("\t\r\n")", R"(string "\t\r\n")"},
        {R"("\u0000")", R"(string "\0")"},
        {R"("\u0001\u001f\u007f")", R"(string "\u{1}\u{1f}\u{7f}")"},
        {R"("a\u200bb")", R"(string "a\u{200b}b")"},
        {R"("\u00ad\ufeff")", R"(string "\u{ad}\u{feff}")"},
        {R"("it's")", R"(string "it's")"},
        {R"("caf\u00e9 \u65e5\u672c \ud83d\ude00")",
         "string \"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\""},
        {R"("/")", R"(string "/")"},
    };
    for (const auto& [in, text] : cases) {
        // A bare string is passed where a record is expected, so the message has to describe the
        // string itself.
        EXPECT_EQ(reason_of<RepoIdRequest>(in),
                  "invalid type: " + std::string(text) + ", expected struct RepoIdRequest")
            << in;
    }
    // There is no conversion between kinds: neither the text "true" nor the number 1 is taken for
    // a boolean, and just a JSON boolean passes, as the last check shows.
    EXPECT_EQ(reason_of<BranchListRequest>(R"({"repo_id":"r","include_remotes":"true"})"),
              "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(reason_of<BranchListRequest>(R"({"repo_id":"r","include_remotes":1})"),
              "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(reason_of<BranchListRequest>(R"({"repo_id":"r","include_remotes":false})"), std::nullopt);
}

// ---- Enumerations -------------------------------------------------------------------------------

TEST(DecodeEnums, StringAndSingleKeyMap) {
    // A variant can be given as a string or as a map with one key whose value is null. Names must
    // match exactly, so `Hard`, ` hard` and `ff_only` are unknown. The list of names depends on
    // its length: two variants read "expected `a` or `b`", three or more "expected one of". A map
    // with no key or with two is refused before its names are looked at.
    const Case cases[] = {
        {reason_of<PullRequest>, R"({"repo_id":"r","mode":"ff_only"})",
         "unknown variant `ff_only`, expected one of `config`, `merge`, `rebase`, `ff-only`"},
        {reason_of<PullRequest>, R"({"repo_id":"r","mode":""})",
         "unknown variant ``, expected one of `config`, `merge`, `rebase`, `ff-only`"},
        {reason_of<PullRequest>, R"({"repo_id":"r","mode":null})",
         "invalid type: null, expected string or map"},
        {reason_of<PullRequest>, R"({"repo_id":"r","mode":{"merge":null,"rebase":null}})",
         "invalid value: map, expected map with a single key"},
        {reason_of<PullRequest>, R"({"repo_id":"r","mode":{"rebase":1}})",
         "invalid type: integer `1`, expected unit"},
        {reason_of<PullRequest>, R"({"repo_id":"r","mode":{"nope":1}})",
         "unknown variant `nope`, expected one of `config`, `merge`, `rebase`, `ff-only`"},
        {reason_of<ResetRequest>, R"({"repo_id":"r","mode":"Hard","confirm":true})",
         "unknown variant `Hard`, expected one of `soft`, `mixed`, `hard`"},
        {reason_of<ResetRequest>, R"({"repo_id":"r","mode":" hard","confirm":true})",
         "unknown variant ` hard`, expected one of `soft`, `mixed`, `hard`"},
        {reason_of<ResetRequest>, R"({"repo_id":"r","mode":2,"confirm":true})",
         "invalid type: integer `2`, expected string or map"},
        {reason_of<ResetRequest>, R"({"repo_id":"r","mode":["soft"],"confirm":true})",
         "invalid type: sequence, expected string or map"},
        {reason_of<ResetRequest>, R"({"repo_id":"r","mode":{},"confirm":true})",
         "invalid value: map, expected map with a single key"},
        {reason_of<ResetRequest>, R"({"repo_id":"r","mode":{"soft":null,"hard":null},"confirm":true})",
         "invalid value: map, expected map with a single key"},
        {reason_of<ResetRequest>, R"({"repo_id":"r","confirm":true})", "missing field `mode`"},
        {reason_of<GitFlowStartRequest>, R"({"repo_id":"r","kind":"Feature","name":"n"})",
         "unknown variant `Feature`, expected one of `feature`, `release`, `hotfix`"},
        {reason_of<GitFlowStartRequest>, R"({"repo_id":"r","name":"n"})", "missing field `kind`"},
        {reason_of<GitFlowStartRequest>, R"({"repo_id":"r","kind":1,"name":"n"})",
         "invalid type: integer `1`, expected string or map"},
        {reason_of<GitFlowStartRequest>, R"({"repo_id":"r","kind":null,"name":"n"})",
         "invalid type: null, expected string or map"},
        {reason_of<GitFlowStartRequest>, R"({"repo_id":"r","kind":{"hotfix":true},"name":"n"})",
         "invalid type: boolean `true`, expected unit"},
        {reason_of<GitFlowStartRequest>, R"({"repo_id":"r","kind":{"hotfix":null},"name":"n"})", nullptr},
        {reason_of<OpenMergeToolRequest>, R"({"repo_id":"r","path":"p","mode":"Custom"})",
         "unknown variant `Custom`, expected `git_mergetool` or `custom`"},
        {reason_of<OpenMergeToolRequest>, R"({"repo_id":"r","path":"p"})", "missing field `mode`"},
        {reason_of<OpenMergeToolRequest>,
         R"({"repo_id":"r","path":"p","mode":"custom","custom_command":null})", nullptr},
        {reason_of<OpenDiffToolRequest>,
         R"({"repo_id":"r","path":"p","source":"staged","mode":{"custom":{}}})",
         "invalid type: map, expected unit"},
        {reason_of<OpenDiffToolRequest>,
         R"({"repo_id":"r","path":"p","source":"staged","mode":{"custom":"x"}})",
         "invalid type: string \"x\", expected unit"},
        {reason_of<OpenDiffToolRequest>, R"({"repo_id":"r","path":"p","source":"x","mode":"custom"})",
         "unknown variant `x`, expected one of `unstaged`, `staged`, `commit`"},
        {reason_of<OpenDiffToolRequest>, R"({"repo_id":"r","path":"p","mode":"git_difftool"})",
         "missing field `source`"},
        {reason_of<OpenDiffToolRequest>, R"({"repo_id":"r","path":"p","source":"commit"})",
         "missing field `mode`"},
        {reason_of<OpenDiffToolRequest>, R"({"repo_id":"r","path":"p","source":"commit","mode":"x"})",
         "unknown variant `x`, expected `git_difftool` or `custom`"},
        {reason_of<ResolveRefRequest>, R"({"repo_id":"r","kind":"ref","name":"n"})",
         "unknown variant `ref`, expected one of `branch`, `tag`, `commit`"},
    };
    run_cases(std::begin(cases), std::end(cases));

    // The text has a hyphen and the enumerator an underscore. The cases above show that the
    // underscore form is not accepted as input.
    EXPECT_EQ(decoded<PullRequest>(R"({"repo_id":"r","mode":"ff-only"})").mode, PullMode::ff_only);
    EXPECT_EQ(decoded<PullRequest>(R"({"repo_id":"r","mode":{"rebase":null}})").mode, PullMode::rebase);
    // `confirm` is false here and the request still decodes. The decoder insists that the key is
    // present; what its value means is left to whoever runs the command.
    EXPECT_EQ(decoded<ResetRequest>(R"({"repo_id":"r","mode":"hard","confirm":false})").mode,
              ResetMode::hard);
    EXPECT_EQ(decoded<ResolveRefRequest>(R"({"repo_id":"r","kind":"commit","name":"n"})").kind,
              RefKind::commit);
    EXPECT_EQ(decoded<OpenMergeToolRequest>(R"({"repo_id":"r","path":"p","mode":"git_mergetool"})").mode,
              MergeToolMode::git_mergetool);
}

TEST(DecodeEnums, TextsOfTheVariants) {
    // to_text returns a C string, so EXPECT_STREQ is needed to compare characters rather than
    // pointers. The texts are the spellings accepted as input, which for this enumerator means the
    // hyphen.
    EXPECT_STREQ(to_text(PullMode::ff_only), "ff-only");
    EXPECT_STREQ(to_text(PullMode::config), "config");
    EXPECT_STREQ(to_text(ResetMode::mixed), "mixed");
    EXPECT_STREQ(to_text(FlowKind::hotfix), "hotfix");
    EXPECT_STREQ(to_text(RefKind::tag), "tag");
    EXPECT_STREQ(to_text(DiffSource::unstaged), "unstaged");
    EXPECT_STREQ(to_text(MergeToolMode::git_mergetool), "git_mergetool");
    EXPECT_STREQ(to_text(DiffToolMode::custom), "custom");
}

// ---- Nested records and lists of records --------------------------------------------------------

TEST(DecodeNested, InnerTextsAlone) {
    const Case cases[] = {
        {reason_of<GitFlowInitRequest>,
         R"({"repo_id":"r","config":{"master":"m","develop":"d","feature":"f/","release":"r/","hotfix":"h/"}})",
         "missing field `version_tag`"},
        {reason_of<GitFlowInitRequest>, R"({"repo_id":"r","config":null})",
         "invalid type: null, expected struct GitFlowConfig"},
        {reason_of<GitFlowInitRequest>, R"({"repo_id":"r","config":["m","d","f","r","h"]})",
         "invalid length 5, expected struct GitFlowConfig with 6 elements"},
        {reason_of<GitFlowInitRequest>, R"({"repo_id":"r"})", "missing field `config`"},
        {reason_of<RebaseInteractiveRequest>, R"({"repo_id":"r","onto":"o"})", "missing field `todo_list`"},
        {reason_of<RebaseInteractiveRequest>, R"({"repo_id":"r","onto":"o","todo_list":["x"]})",
         "invalid type: string \"x\", expected struct RebaseTodoItem"},
        {reason_of<RebaseInteractiveRequest>, R"({"repo_id":"r","onto":"o","todo_list":[[]]})",
         "invalid length 0, expected struct RebaseTodoItem with 3 elements"},
        {reason_of<RebaseInteractiveRequest>, R"({"repo_id":"r","onto":"o","todo_list":{}})",
         "invalid type: map, expected a sequence"},
        {reason_of<RebaseInteractiveRequest>,
         R"({"repo_id":"r","onto":"o","todo_list":[{"action":"pick","sha":"a"},{"action":"drop"}]})",
         "missing field `sha`"},
        {reason_of<SSHWriteConfigRequest>, R"({"profile_id":"p","hosts":["h"]})",
         "invalid type: string \"h\", expected struct SSHHostConfigEntry"},
        {reason_of<SSHWriteConfigRequest>, R"({"profile_id":"p","hosts":null})",
         "invalid type: null, expected a sequence"},
        {reason_of<SSHWriteConfigRequest>,
         R"({"profile_id":"p","hosts":[{"host":"h","identity_file":"i","identities_only":null}]})",
         "invalid type: null, expected a boolean"},
        {reason_of<ComposerPlanRequest>, R"({"repo_id":"r","run_id":"u","cards":[["u1","u2"],[]]})", nullptr},
        {reason_of<ComposerPlanRequest>, R"({"repo_id":"r","run_id":"u","cards":[{}]})",
         "invalid type: map, expected a sequence"},
        {reason_of<ComposerPlanRequest>, R"({"repo_id":"r","run_id":"u","cards":["u1"]})",
         "invalid type: string \"u1\", expected a sequence"},
        {reason_of<ComposerPlanRequest>, R"({"repo_id":"r","run_id":"u","cards":[["u1",3]]})",
         "invalid type: integer `3`, expected a string"},
    };
    run_cases(std::begin(cases), std::end(cases));
}

TEST(DecodeNested, MixedFormsDecode) {
    // Each item chooses its form by itself, so objects and arrays can stand side by side in one
    // list. The second and third are arrays, one with a message and one with null in its place.
    auto r = decoded<RebaseInteractiveRequest>(
        R"({"repo_id":"r","onto":"main","todo_list":[{"action":"pick","sha":"a1"},["reword","b2","new"],["squash","c3",null],{"action":"bogus","sha":"d4","new_message":null}]})");
    // A fatal check, because the lines below index into the list and would read past its end if it
    // were shorter.
    ASSERT_EQ(r.todo_list.size(), 4u);
    EXPECT_EQ(r.todo_list[0].action, "pick");
    EXPECT_EQ(r.todo_list[0].sha, "a1");
    EXPECT_EQ(r.todo_list[0].new_message, std::nullopt);
    EXPECT_EQ(r.todo_list[1].action, "reword");
    EXPECT_EQ(r.todo_list[1].new_message, "new");
    EXPECT_EQ(r.todo_list[2].new_message, std::nullopt);
    // The action is plain text as far as decoding goes, so an unknown word gets through. Unlike
    // the enumerations above, it must be checked by the code that uses it.
    EXPECT_EQ(r.todo_list[3].action, "bogus");

    auto g = decoded<GitFlowInitRequest>(
        R"({"repo_id":"r","config":{"master":"main","develop":"dev","feature":"feature/","release":"release/","hotfix":"hotfix/","version_tag":""}})");
    EXPECT_EQ(g.config.master, "main");
    EXPECT_EQ(g.config.develop, "dev");
    EXPECT_EQ(g.config.feature, "feature/");
    EXPECT_EQ(g.config.release, "release/");
    EXPECT_EQ(g.config.hotfix, "hotfix/");
    // An empty text satisfies a required field; what counts is that the key is there with a
    // string.
    EXPECT_EQ(g.config.version_tag, "");

    auto s = decoded<SSHWriteConfigRequest>(
        R"({"profile_id":"p","hosts":[["github.com","~/.ssh/k"],{"host":"h2","identity_file":"f","identities_only":true,"user":"git"}]})");
    ASSERT_EQ(s.hosts.size(), 2u);
    EXPECT_EQ(s.hosts[0].host, "github.com");
    // The first host is a two-element array, so the flag was not given and takes its default of
    // false. The second host is an object that sets it.
    EXPECT_FALSE(s.hosts[0].identities_only);
    EXPECT_EQ(s.hosts[0].user, std::nullopt);
    EXPECT_TRUE(s.hosts[1].identities_only);
    EXPECT_EQ(s.hosts[1].user, "git");

    auto plan = decoded<ComposerPlanRequest>(R"({"repo_id":"r","run_id":"u","cards":[["u1","u2"],[]]})");
    // The empty inner list is kept as a card of its own and not dropped, so positions in the
    // result match those in the request.
    EXPECT_EQ(plan.cards, (std::vector<std::vector<std::string>>{{"u1", "u2"}, {}}));
}

// ---- Plain arguments ----------------------------------------------------------------------------

TEST(DecodePlain, TopLevelArguments) {
    // The type of the output picks the decoding, so an argument that is not a record goes through
    // the same call and the same wrapping. The key is the argument's own name, given exactly as
    // the call spells it.
    std::string s;
    EXPECT_EQ(decode_argument(R"({"rootPath":"/tmp"})", false, "fs_scan_repos", "rootPath", s), std::nullopt);
    EXPECT_EQ(s, "/tmp");
    EXPECT_EQ(
        decode_argument(R"({"secret":5})", false, "biometric_store", "secret", s),
        "invalid args `secret` for command `biometric_store`: invalid type: integer `5`, expected a string");
    // A plain string is required like a field of that type, and null does not stand for an empty
    // text.
    EXPECT_EQ(decode_argument(R"({"repoId":null})", false, "git_lfs_env", "repoId", s),
              "invalid args `repoId` for command `git_lfs_env`: invalid type: null, expected a string");

    bool b = false;
    EXPECT_EQ(decode_argument(R"({"enabled":true})", false, "mcp_configure", "enabled", b), std::nullopt);
    EXPECT_TRUE(b);
    EXPECT_EQ(decode_argument(R"({"enabled":"true"})", false, "mcp_configure", "enabled", b),
              "invalid args `enabled` for command `mcp_configure`: invalid type: string \"true\", expected a "
              "boolean");
    EXPECT_EQ(
        decode_argument(R"({})", false, "mcp_window_ready", "ready", b),
        "invalid args `ready` for command `mcp_window_ready`: command mcp_window_ready missing required key "
        "ready");

    // Starts out filled, so the next two checks can show that a successful decode without a value
    // clears it rather than leaving the old content.
    std::optional<bool> ob = true;
    // For an optional output an absent key is not an error. This is the difference from the plain
    // bool above, where the same empty object gives "missing required key".
    EXPECT_EQ(decode_argument(R"({})", false, "mcp_configure", "renewToken", ob), std::nullopt);
    EXPECT_EQ(ob, std::nullopt);
    EXPECT_EQ(decode_argument(R"({"renewToken":null})", false, "mcp_configure", "renewToken", ob),
              std::nullopt);
    EXPECT_EQ(ob, std::nullopt);
    EXPECT_EQ(decode_argument(R"({"renewToken":true})", false, "mcp_configure", "renewToken", ob),
              std::nullopt);
    EXPECT_EQ(ob, true);
    // Being optional excuses absence and null, not a wrong kind. The expected type is named as a
    // plain boolean.
    EXPECT_EQ(decode_argument(R"({"renewToken":1})", false, "mcp_configure", "renewToken", ob),
              "invalid args `renewToken` for command `mcp_configure`: invalid type: integer `1`, expected a "
              "boolean");

    std::optional<std::string> os;
    EXPECT_EQ(decode_argument(R"({"x":"v"})", false, "c", "x", os), std::nullopt);
    EXPECT_EQ(os, "v");

    // The limits follow the width of the output type: 255 fits into eight bits and 256 is refused
    // with "expected u8".
    std::uint8_t pct = 0;
    EXPECT_EQ(decode_argument(R"({"percent":255})", false, "splash_progress", "percent", pct), std::nullopt);
    EXPECT_EQ(pct, 255);
    EXPECT_EQ(
        decode_argument(R"({"percent":256})", false, "splash_progress", "percent", pct),
        "invalid args `percent` for command `splash_progress`: invalid value: integer `256`, expected u8");
    // A whole number written with a decimal point is still a floating-point value and is refused
    // by its type, before any question of range.
    EXPECT_EQ(
        decode_argument(R"({"percent":50.0})", false, "splash_progress", "percent", pct),
        "invalid args `percent` for command `splash_progress`: invalid type: floating point `50.0`, expected "
        "u8");

    std::uint32_t u32 = 0;
    EXPECT_EQ(decode_argument(R"({"n":-3})", false, "c", "n", u32),
              "invalid args `n` for command `c`: invalid value: integer `-3`, expected u32");

    std::uint64_t id = 0;
    EXPECT_EQ(decode_argument(R"({"id":18446744073709551615})", false, "mcp_reply", "id", id), std::nullopt);
    EXPECT_EQ(id, UINT64_MAX);

    std::vector<std::string> paths;
    EXPECT_EQ(decode_argument(R"({"paths":["a","b"]})", false, "fs_repo_paths_exist", "paths", paths),
              std::nullopt);
    EXPECT_EQ(paths, (std::vector<std::string>{"a", "b"}));
    // One bad element fails the whole list, and the text describes the element without giving its
    // position.
    EXPECT_EQ(
        decode_argument(R"({"paths":["a",null]})", false, "fs_repo_paths_exist", "paths", paths),
        "invalid args `paths` for command `fs_repo_paths_exist`: invalid type: null, expected a string");

    // RawJson takes a value of any kind and keeps it as JSON text for later use. An explicit null
    // is therefore a result, the text `null`, while a missing key stays an error.
    RawJson any;
    EXPECT_EQ(decode_argument(R"({"result":null})", false, "mcp_reply", "result", any), std::nullopt);
    EXPECT_EQ(any.json, "null");
    EXPECT_EQ(decode_argument(R"({"result":{"b":[1,2.5,"x"],"a":true}})", false, "mcp_reply", "result", any),
              std::nullopt);
    // The text is written anew from the parsed value and not cut from the input: the members were
    // sent as b, a and come back sorted. A comparison with what the caller sent must not rely on
    // the order of members.
    EXPECT_EQ(any.json, R"({"a":true,"b":[1,2.5,"x"]})");
    EXPECT_EQ(decode_argument(R"({})", false, "mcp_reply", "result", any),
              "invalid args `result` for command `mcp_reply`: command mcp_reply missing required key result");
}

// ---- A NUL in a path or a name -------------------------------------------------------------------

std::string with_nul(std::string_view before, std::string_view after = "") {
    // Builds the text in steps because a literal with a NUL inside would be cut there when it
    // converts to a string_view. `with_nul("a", "b")` has three bytes, and with the second part
    // left out the NUL is the last one.
    std::string s(before);
    s.push_back('\0');
    s.append(after);
    return s;
}

TEST(DecodeNul, APathOrANameHoldingANulIsRefusedWithTheBareRefusal) {
    // The "unwrapped: " prefix marks a reason that came without the "invalid args" wrapping. It is
    // no part of the message itself: decode_argument answers with the bare text, as
    // PlainArgumentsByTheirType shows.
    const std::string path = "unwrapped: path must not contain NUL";
    const std::string name = "unwrapped: argument must not contain NUL";
    // Points each case to one of the two texts above, since the fields differ just in whether they
    // count as a path or as a name. The shell of PtySpawnRequest counts as a path, and a header is
    // checked in both its key and its value.
    const struct {
        Decode decode;
        const char* value;
        const std::string* reason;
    } cases[] = {
        {reason_of<SSHWriteTextFileRequest>, R"({"path":"~/.ssh/config\u0000.x","contents":"Host *"})",
         &path},
        {reason_of<SSHWriteTextFileRequest>, R"(["~/.ssh/authorized_keys\u0000","k"])", &path},
        {reason_of<RepoIdRequest>, R"({"repo_id":"r\u0000"})", &name},
        {reason_of<StageRequest>, R"({"repo_id":"r","paths":["a","b\u0000"]})", &path},
        {reason_of<PtySpawnRequest>, R"({"repo_id":"r","shell":"/bin/sh\u0000x"})", &path},
        {reason_of<ComposerPlanRequest>, R"({"repo_id":"r","run_id":"u","cards":[["u1"],["\u0000"]]})",
         &name},
        {reason_of<HttpFetchRequest>, R"({"url":"https://a","headers":{"X-A":"v\u0000w"}})", &name},
        {reason_of<HttpFetchRequest>, R"({"url":"https://a","headers":{"X\u0000A":"v"}})", &name},
        // Down in records a record holds, and in a list of them.
        {reason_of<GitFlowInitRequest>, R"({"repo_id":"r","config":["m","d\u0000","f","r","h","v"]})", &name},
        {reason_of<SSHWriteConfigRequest>,
         R"({"profile_id":"p","hosts":[{"host":"h","identity_file":"~/.ssh/id"},{"host":"g","identity_file":"~/.ssh/config\u0000"}]})",
         &path},
        {reason_of<RebaseInteractiveRequest>,
         R"({"repo_id":"r","onto":"o","todo_list":[["pick","a\u0000"]]})", &name},
    };
    for (const auto& c : cases) EXPECT_EQ(c.decode(c.value), *c.reason) << c.value;
}

TEST(DecodeNul, TheRefusalIsAFaultOfItsMemberInTheWalksOrder) {
    const Case cases[] = {
        // "contents" sorts before "path": its fault is met first.
        {reason_of<SSHWriteTextFileRequest>, R"({"path":"a\u0000","contents":5})",
         "invalid type: integer `5`, expected a string"},
        {reason_of<RepoFileRequest>, R"({"repo_id":5,"path":"a\u0000"})",
         "unwrapped: path must not contain NUL"},
        {reason_of<RepoFileRequest>, R"({"path":"a\u0000"})", "unwrapped: path must not contain NUL"},
        // A NUL that is a text's whole.
        {reason_of<RepoFileRequest>, R"({"repo_id":"r","path":"\u0000"})",
         "unwrapped: path must not contain NUL"},
        // Anything else of a text stays as sent.
        {reason_of<RepoFileRequest>, R"({"repo_id":"r","path":"a\u0001\u007f\u2028b"})", nullptr},
    };
    run_cases(std::begin(cases), std::end(cases));
}

// Messages, secrets and file contents are data that is not used as a path or a name, so the
// decoder hands them on with the NUL and everything after it.
TEST(DecodeNul, FreeTextKeepsItsNul) {
    const auto tag = decoded<TagCreateRequest>(R"({"repo_id":"r","name":"v1","message":"a\u0000b"})");
    EXPECT_EQ(tag.message, with_nul("a", "b"));
    const auto store = decoded<CredentialStoreRequest>(R"({"account_id":"a","token":"\u0000s\u0000"})");
    // The inner call gives "s" with a NUL behind it and the outer one puts another in front. The
    // view of the inner temporary stays valid because that string lives until the end of the full
    // expression.
    EXPECT_EQ(store.token, with_nul("", with_nul("s")));
    const auto file = decoded<RepoFileWriteRequest>(R"({"repo_id":"r","path":"a","content":"x\u0000y"})");
    EXPECT_EQ(file.content, with_nul("x", "y"));
    const auto input = decoded<PtyWriteRequest>(R"({"session_id":"s","data_base64":"AA==\u0000"})");
    EXPECT_EQ(input.data_base64, with_nul("AA=="));
}

TEST(DecodeNul, PlainArgumentsByTheirType) {
    // A plain std::string is checked as a name, and so are an optional and a list of strings
    // below. An argument that is a path or free text has to be decoded into a type that says so,
    // or it gets the wrong text or a refusal it should not have.
    std::string text;
    EXPECT_EQ(decode_argument(R"({"locale":"de\u0000"})", false, "set_menu_locale", "locale", text),
              "argument must not contain NUL");
    std::optional<std::string> optional_text;
    EXPECT_EQ(decode_argument(R"({"x":"\u0000"})", false, "c", "x", optional_text),
              "argument must not contain NUL");
    std::vector<std::string> texts;
    EXPECT_EQ(decode_argument(R"({"x":["a","\u0000"]})", false, "c", "x", texts),
              "argument must not contain NUL");
    // Has the same content as a plain string, but its type makes the refusal speak of a path.
    // PathList does this for lists, where one bad entry refuses the whole.
    PathText path;
    EXPECT_EQ(
        decode_argument(R"({"path":"~/.ssh/config\u0000.pub"})", false, "ssh_read_text_file", "path", path),
        "path must not contain NUL");
    EXPECT_EQ(decode_argument(R"({"path":"~/.ssh/id.pub"})", false, "ssh_read_text_file", "path", path),
              std::nullopt);
    EXPECT_EQ(path.text, "~/.ssh/id.pub");
    PathList paths;
    EXPECT_EQ(decode_argument(R"({"paths":["/a","/b\u0000"]})", false, "fs_repo_paths_exist", "paths", paths),
              "path must not contain NUL");
    EXPECT_EQ(decode_argument(R"({"paths":["/a","/b"]})", false, "fs_repo_paths_exist", "paths", paths),
              std::nullopt);
    EXPECT_EQ(paths.paths, (std::vector<std::string>{"/a", "/b"}));
    // The type for arguments that may hold any character; the same input into a std::string would
    // be refused.
    FreeText free;
    EXPECT_EQ(decode_argument(R"({"secret":"s\u0000"})", false, "biometric_store", "secret", free),
              std::nullopt);
    EXPECT_EQ(free.text, with_nul("s"));
    // Other faults keep their wrapping.
    EXPECT_EQ(
        decode_argument(R"({"path":5})", false, "ssh_read_text_file", "path", path),
        "invalid args `path` for command `ssh_read_text_file`: invalid type: integer `5`, expected a string");
}

TEST(DecodeNul, OnlyTheRefusalsAreRecognised) {
    // Turns a refusal back into the kind of text that was refused, which lets a caller tell it
    // from other decoding errors. The whole text has to match: a trailing blank or a wrapped
    // message that merely mentions a path gives nothing.
    EXPECT_EQ(nul_refusal("path must not contain NUL"), TextKind::Path);
    EXPECT_EQ(nul_refusal("argument must not contain NUL"), TextKind::Name);
    EXPECT_EQ(nul_refusal("message must not contain NUL"), TextKind::Message);
    EXPECT_EQ(nul_refusal("invalid args `req` for command `c`: missing field `path`"), std::nullopt);
    EXPECT_EQ(nul_refusal("path must not contain NUL "), std::nullopt);
    EXPECT_EQ(nul_refusal(""), std::nullopt);
}

// Every text field of every record, from the lists the decoder's tables are made from.
struct ListedDecode {
    // Pairs a record's name with its decoder. The name is the key by which the field descriptions
    // are looked up in the test below.
    std::string_view name;
    Decode decode;
};
// Works like LB_LISTED in the catalogue test, but takes the name from `argument_type` rather than
// from the spelling of the type, so it is the name the decoder side uses.
#define LB_LISTED_DECODE(R, ...) ListedDecode{argument_type<R>, &reason_of<R>},
const ListedDecode kListedDecodes[] = {LB_REQUEST_RECORDS(LB_LISTED_DECODE)};
#undef LB_LISTED_DECODE

TEST(DecodeNul, EveryTextOfEveryRecordIsRefusedOrKeptByItsKind) {
    // Gives each text field the same harmless content, so that nothing but the field under test
    // can cause a refusal.
    const auto text_of = [](const test::FieldInfo&) { return std::string("x"); };
    for (const auto& listed : kListedDecodes) {
        // The result of the lookup is dereferenced at once, so a record in the lists must also be
        // known to `record_fields`.
        const test::RecordFields& record = *test::record_fields(listed.name);
        // A base run with no NUL anywhere. If the generated record did not decode by itself, the
        // refusals checked below could have another cause.
        EXPECT_EQ(listed.decode(test::record_json(record, {}, nullptr, text_of).dump()), std::nullopt)
            << listed.name;
        for (const test::FieldInfo& f : record.fields) {
            // Fields that hold records have no text of their own to spoil, and the records they
            // hold are listed and checked separately. Fields of other kinds, such as numbers and
            // flags, cannot carry a NUL.
            if (f.holds == test::FieldHolds::Record || f.holds == test::FieldHolds::RecordList ||
                f.holds == test::FieldHolds::Other)
                continue;
            // Names the one field to be replaced, as a path of length one from the record down to
            // it.
            const test::FieldInfo* trail[] = {&f};
            // The replacement is built from what the field holds, so that its shape is valid and
            // the NUL is the one thing that can be wrong with it.
            const auto value =
                test::record_json(record, trail, test::texts_holding(f.holds, with_nul("a", "b")), text_of);
            const auto got = listed.decode(value.dump());
            // The expected answer follows from the kind declared for the field. Changing a field's
            // kind in the record lists therefore changes what is expected here without an edit to
            // this test.
            switch (f.kind) {
                case TextKind::Free:
                    EXPECT_EQ(got, std::nullopt) << value.dump();
                    break;
                case TextKind::Path:
                    EXPECT_EQ(got, "unwrapped: path must not contain NUL") << value.dump();
                    break;
                case TextKind::Name:
                    EXPECT_EQ(got, "unwrapped: argument must not contain NUL") << value.dump();
                    break;
                case TextKind::Message:
                    EXPECT_EQ(got, "unwrapped: message must not contain NUL") << value.dump();
                    break;
            }
        }
    }
}

// ---- Through the dispatcher ---------------------------------------------------------------------

TEST(DecodeThroughDispatcher, BiometricArgumentsAreDecodedBeforeAnythingRuns) {
    // Goes through the dispatcher with real command names. A failed call has `ok` false and
    // carries the decoding text, wrapping included, as its value.
    HeadlessHost host;
    auto r = host.call("biometric_store", R"({"secret":5})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(
        r.value,
        "invalid args `secret` for command `biometric_store`: invalid type: integer `5`, expected a string");
    r = host.call("biometric_load", R"({"reason":null})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value,
              "invalid args `reason` for command `biometric_load`: invalid type: null, expected a string");
}

TEST(DecodeThroughDispatcher, ANulRefusalIsAnsweredAsTheAreaAnswersARefusedValue) {
    HeadlessHost host;
    // The areas behind the dispatcher answer the same refusal in different forms. These two
    // records are for commands that report errors as a JSON text; the code tells a path from an
    // argument, and `repo_id` stays null even when the request named a repository.
    const std::string path_record =
        R"({"code":"invalid_path","message":"path must not contain NUL","git_stderr":null,"repo_id":null})";
    const std::string name_record =
        R"({"code":"invalid_argument","message":"argument must not contain NUL","git_stderr":null,"repo_id":null})";
    // `error` is a string of its own, so a row can take one of the records above or a plain text.
    // The same fault, a NUL in a path, appears as a record for `git_init` and as bare text for
    // `fs_scan_repos`, so an area's form has to be kept when a command is added to it.
    const struct {
        const char* command;
        const char* args;
        const std::string error;
    } calls[] = {
        // Git commands, as their path and argument guards answer.
        {"git_status", R"({"req":{"repo_id":"r\u0000"}})", name_record},
        {"git_stage", R"({"req":{"repo_id":"r","paths":["a\u0000"]}})", path_record},
        {"git_init", R"({"req":{"path":"/tmp/x\u0000"}})", path_record},
        {"git_lfs_track", R"({"repoId":"r","pattern":"*.bin\u0000"})", name_record},
        // The registry's commands answer records as their texts.
        {"repo_open", R"({"req":{"path":"/tmp\u0000"}})", path_record},
        {"repo_activate", R"({"req":{"repo_id":"r\u0000"}})", name_record},
        {"repo_close", R"({"req":{"repo_id":"r\u0000"}})", name_record},
        // The others, with the text alone.
        {"ssh_write_text_file", R"({"req":{"path":"~/.ssh/config\u0000.x","contents":"Host *"}})",
         "path must not contain NUL"},
        {"fs_scan_repos", R"({"rootPath":"/tmp\u0000"})", "path must not contain NUL"},
        {"credential_get", R"({"req":{"account_id":"a\u0000"}})", "argument must not contain NUL"},
    };
    for (const auto& c : calls) {
        auto r = host.call(c.command, c.args);
        EXPECT_FALSE(r.ok) << c.command;
        EXPECT_EQ(r.value, c.error) << c.command;
    }
}

TEST(DecodeThroughDispatcher, GitCommandsAnswerThePlainDecodingText) {
    // A request that does not decode is refused before any repository is looked up, with a plain text
    // rather than a command error record.
    HeadlessHost host;
    struct Call {
        const char* command;
        const char* args;
        const char* error;
    };
    // The id "nope" belongs to no open repository, so a command that looked it up first would
    // answer with a different error. Getting the decoding text shows the order, and the check for
    // `confirm` on `git_discard` is part of that same early step.
    const Call calls[] = {
        {"git_status", "{}",
         "invalid args `req` for command `git_status`: command git_status missing required key req"},
        {"git_status", R"({"req":{"repoId":"x"}})",
         "invalid args `req` for command `git_status`: missing field `repo_id`"},
        {"git_status", R"({"req":[]})",
         "invalid args `req` for command `git_status`: invalid length 0, expected struct RepoIdRequest with "
         "1 element"},
        {"git_log", R"({"req":{"repo_id":"nope","max_count":-1}})",
         "invalid args `req` for command `git_log`: invalid value: integer `-1`, expected u32"},
        {"git_resolve_ref", R"({"req":{"repo_id":"nope","kind":"Branch","name":"main"}})",
         "invalid args `req` for command `git_resolve_ref`: unknown variant `Branch`, expected one of "
         "`branch`, "
         "`tag`, `commit`"},
        {"git_discard", R"({"req":{"repo_id":"nope","paths":["a"]}})",
         "invalid args `req` for command `git_discard`: missing field `confirm`"},
    };
    for (const auto& c : calls) {
        auto r = host.call(c.command, c.args);
        EXPECT_FALSE(r.ok) << c.command << " " << c.args;
        EXPECT_EQ(r.value, c.error) << c.command << " " << c.args;
    }
}

// ---- The repository a call names, as the dispatcher reads it -----------------------------------

TEST(FindRepoId, ReadsOnlyTheRequestsIdOrATopLevelRepoId) {
    const struct {
        std::string_view args;
        std::optional<std::string> id;
    } cases[] = {
        {R"({"req":{"paths":["a"],"repo_id":"r1"}})", "r1"},
        {R"({"repoId":"r2","pattern":"*.bin"})", "r2"},
        {R"({"req":{"repo_id":"r\u00e9"}})", "r\xc3\xa9"},
        // Other places and kinds are not the request's id.
        {R"({"other":{"repo_id":"x"}})", std::nullopt},
        {R"({"req":{"inner":{"repo_id":"x"}}})", std::nullopt},
        {R"({"req":[{"repo_id":"x"}]})", std::nullopt},
        {R"({"req":{"repo_id":7}})", std::nullopt},
        {R"({"repo_id":"x"})", std::nullopt},
        {R"({"req":{"repo_id":"x")", "x"},  // the command's own decoding reports the broken rest
        {R"({"req":{"paths":[)", std::nullopt},
        {"", std::nullopt},
    };
    // The second argument names the member that holds the request. A result without a value is a
    // normal answer here and not an error.
    for (const auto& c : cases) EXPECT_EQ(find_repo_id(c.args, "req"), c.id) << c.args;
}

}  // namespace
}  // namespace lb
