// Every request record against its table: name, keys in declared order, field count, which keys are
// required, and how short its array form may be.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "records/decode.h"
#include "records/requests.h"
#include "tests/support/decode_helpers.h"

namespace lb {
namespace {

using Decode = std::optional<std::string> (*)(std::string_view value_json);

using test::reason_of;

// One record type's expected behaviour in both its object and its array form. Holding the decoder
// as a plain function pointer lets records of unrelated C++ types share one array, so the tests
// can loop over it without naming a type. A change to a record's fields usually touches `keys`,
// `least`, `least_array` and `required` together, since the tests compare them with each other as
// well as with the decoder.
struct Row {
    Decode decode;
    const char* name;
    // The number of keys is the total quoted in the array-length message, so a key left out here
    // makes the expected text wrong even if the record decodes well. The spelling matters too:
    // each key is looked up in, removed from and written into the example objects by exactly this
    // text.
    const char* keys;         // every key in declared order, separated by blanks
    // This counts positions, not required keys. DiffRequest requires just `repo_id` as an object,
    // yet its value is 2 because the array form wants an element for `staged`, even a null one.
    // CreatePatchRequest has the same two keys and the value 1, so the number has to be settled
    // record by record.
    int least;                // fewest elements the array form accepts
    // A null holds the place of an optional field that the array form may not drop, as in
    // `["r",null,null,null]` for PtySpawnRequest.
    const char* least_array;  // an array of exactly `least` valid elements
    // The values must be valid and not merely present. Other tests take this object as a base and
    // put one fault into it, and a second fault could be reported in place of the intended one.
    const char* required;     // an object holding exactly the required keys
};

// `#R` turns the type's name into text, so the decoder and the name come from one token and cannot
// drift apart. The same text is what the messages are expected to show after "expected struct".
#define ROW(R, keys, least, arr, obj)            \
    Row {                                        \
        &reason_of<R>, #R, keys, least, arr, obj \
    }
// Shorthand for a record whose sole key is `repo_id`. A record with a different sole key, such as
// OpenRepoRequest with `path`, has to be written out with ROW.
#define ONE(R) ROW(R, "repo_id", 1, R"(["r"])", R"({"repo_id":"r"})")

// A type gets one row at most and must also be in the record lists; the first test below checks
// both. Records that are held by others, such as RebaseTodoItem and GitFlowConfig, have rows of
// their own, because they decode alone by the same rules as a whole request.
const Row kRows[] = {
    ONE(RepoIdRequest),
    ONE(ActivateRepoRequest),
    ONE(CloseRepoRequest),
    ONE(RepoIdOnlyRequest),
    ONE(RepoRequest),
    ONE(RemoteListRequest),
    ONE(StashListRequest),
    ONE(TagListRequest),
    ONE(ComposerRepoRequest),
    ONE(WorktreeListRequest),
    ONE(SparseRequest),
    ONE(GitFlowRequest),
    ONE(SubmoduleListRequest),
    ONE(BackupListRequest),
    ONE(BisectResetRequest),
    ONE(WatcherRepoRequest),
    ROW(OpenRepoRequest, "path", 1, R"(["p"])", R"({"path":"p"})"),
    ROW(StageRequest, "repo_id paths", 2, R"(["r",[]])", R"({"repo_id":"r","paths":[]})"),
    ROW(DiscardRequest, "repo_id paths confirm", 3, R"(["r",[],true])",
        R"({"repo_id":"r","paths":[],"confirm":true})"),
    ROW(CommitRequest, "repo_id message amend no_verify co_authors", 2, R"(["r","m"])",
        R"({"repo_id":"r","message":"m"})"),
    ROW(DiffRequest, "repo_id staged", 2, R"(["r",null])", R"({"repo_id":"r"})"),
    ROW(DiffFileRequest, "repo_id path staged", 2, R"(["r","p"])", R"({"repo_id":"r","path":"p"})"),
    ROW(ApplyLinesRequest, "repo_id path patch reverse worktree confirm", 3, R"(["r","p","x"])",
        R"({"repo_id":"r","path":"p","patch":"x"})"),
    ROW(ShowCommitFilesRequest, "repo_id sha", 2, R"(["r","s"])", R"({"repo_id":"r","sha":"s"})"),
    ROW(DiffCommitFileRequest, "repo_id sha path", 3, R"(["r","s","p"])",
        R"({"repo_id":"r","sha":"s","path":"p"})"),
    ROW(CreatePatchRequest, "repo_id staged", 1, R"(["r"])", R"({"repo_id":"r"})"),
    ROW(ApplyPatchRequest, "repo_id content check_only", 2, R"(["r","c"])",
        R"({"repo_id":"r","content":"c"})"),
    ROW(DiffBranchesRequest, "repo_id base head", 3, R"(["r","b","h"])",
        R"({"repo_id":"r","base":"b","head":"h"})"),
    ROW(SavePatchRequest, "content file_name", 2, R"(["c","f"])", R"({"content":"c","file_name":"f"})"),
    ROW(LogRequest, "repo_id max_count skip all_refs hidden_refs solo_refs", 3, R"(["r",null,null])",
        R"({"repo_id":"r"})"),
    ROW(LogFileRequest, "repo_id path max_count", 3, R"(["r","p",null])", R"({"repo_id":"r","path":"p"})"),
    ROW(RepoFileRequest, "repo_id path", 2, R"(["r","p"])", R"({"repo_id":"r","path":"p"})"),
    ROW(RepoFileWriteRequest, "repo_id path content expected_sha", 3, R"(["r","p","c"])",
        R"({"repo_id":"r","path":"p","content":"c"})"),
    ROW(RepoBlobRequest, "repo_id path revision", 3, R"(["r","p","v"])",
        R"({"repo_id":"r","path":"p","revision":"v"})"),
    ROW(SetIdentityRequest, "repo_id name email profile_id stale_name", 3, R"(["r","n","e"])",
        R"({"repo_id":"r","name":"n","email":"e"})"),
    ROW(ConfigGetRequest, "repo_id key", 2, R"(["r","k"])", R"({"repo_id":"r","key":"k"})"),
    ROW(InitRepoRequest, "path initial_branch", 1, R"(["p"])", R"({"path":"p"})"),
    ROW(CloneRequest, "url dir shallow single_branch", 2, R"(["u","d"])", R"({"url":"u","dir":"d"})"),
    ROW(BranchListRequest, "repo_id include_remotes", 1, R"(["r"])", R"({"repo_id":"r"})"),
    ROW(BranchCreateRequest, "repo_id name start_point checkout force confirm", 2, R"(["r","n"])",
        R"({"repo_id":"r","name":"n"})"),
    ROW(CheckoutRequest, "repo_id ref detach force confirm", 2, R"(["r","x"])",
        R"({"repo_id":"r","ref":"x"})"),
    ROW(BranchRenameRequest, "repo_id old_name new_name", 3, R"(["r","o","n"])",
        R"({"repo_id":"r","old_name":"o","new_name":"n"})"),
    ROW(BranchDeleteRequest, "repo_id name confirm force", 3, R"(["r","n",true])",
        R"({"repo_id":"r","name":"n","confirm":true})"),
    ROW(CleanupCandidatesRequest, "repo_id base", 2, R"(["r","b"])", R"({"repo_id":"r","base":"b"})"),
    ROW(ResolveRefRequest, "repo_id kind name", 3, R"(["r","tag","n"])",
        R"({"repo_id":"r","kind":"tag","name":"n"})"),
    ROW(RemoteAddRequest, "repo_id name url", 3, R"(["r","n","u"])",
        R"({"repo_id":"r","name":"n","url":"u"})"),
    ROW(RemoteSetUrlRequest, "repo_id name url", 3, R"(["r","n","u"])",
        R"({"repo_id":"r","name":"n","url":"u"})"),
    ROW(RemoteRemoveRequest, "repo_id name", 2, R"(["r","n"])", R"({"repo_id":"r","name":"n"})"),
    ROW(FetchRequest, "repo_id remote prune", 1, R"(["r"])", R"({"repo_id":"r"})"),
    ROW(PullRequest, "repo_id remote branch mode", 1, R"(["r"])", R"({"repo_id":"r"})"),
    ROW(PushRequest, "repo_id remote branch force set_upstream", 1, R"(["r"])", R"({"repo_id":"r"})"),
    ROW(RemoteBranchDeleteRequest, "repo_id remote branch confirm", 4, R"(["r","o","b",true])",
        R"({"repo_id":"r","remote":"o","branch":"b","confirm":true})"),
    ROW(TagCreateRequest, "repo_id name ref message annotated", 2, R"(["r","n"])",
        R"({"repo_id":"r","name":"n"})"),
    ROW(TagDeleteRequest, "repo_id name confirm", 3, R"(["r","n",true])",
        R"({"repo_id":"r","name":"n","confirm":true})"),
    ROW(TagPushRequest, "repo_id remote tag delete confirm", 3, R"(["r","o","t"])",
        R"({"repo_id":"r","remote":"o","tag":"t"})"),
    ROW(MergeRequest, "repo_id branch no_ff squash", 2, R"(["r","b"])", R"({"repo_id":"r","branch":"b"})"),
    ROW(MergeAbortRequest, "repo_id confirm", 2, R"(["r",true])", R"({"repo_id":"r","confirm":true})"),
    ROW(CheckoutConflictSideRequest, "repo_id path stage", 2, R"(["r","p"])",
        R"({"repo_id":"r","path":"p"})"),
    ROW(OpenMergeToolRequest, "repo_id path mode custom_command", 3, R"(["r","p","custom"])",
        R"({"repo_id":"r","path":"p","mode":"custom"})"),
    ROW(ResetRequest, "repo_id mode target confirm", 4, R"(["r","soft",null,true])",
        R"({"repo_id":"r","mode":"soft","confirm":true})"),
    ROW(ShaRequest, "repo_id sha confirm", 3, R"(["r","s",true])",
        R"({"repo_id":"r","sha":"s","confirm":true})"),
    ROW(StashIndexRequest, "repo_id index sha", 2, R"(["r",0])", R"({"repo_id":"r","index":0})"),
    ROW(StashDropRequest, "repo_id index sha confirm", 4, R"(["r",0,"s",true])",
        R"({"repo_id":"r","index":0,"sha":"s","confirm":true})"),
    ROW(StashSaveRequest, "repo_id message include_untracked staged_only paths", 1, R"(["r"])",
        R"({"repo_id":"r"})"),
    ROW(RebaseRequest, "repo_id onto interactive", 2, R"(["r","o"])", R"({"repo_id":"r","onto":"o"})"),
    ROW(RebaseTodoItem, "action sha new_message", 2, R"(["pick","s"])", R"({"action":"pick","sha":"s"})"),
    ROW(RebaseInteractiveRequest, "repo_id onto todo_list", 3, R"(["r","o",[]])",
        R"({"repo_id":"r","onto":"o","todo_list":[]})"),
    ROW(RebaseAbortRequest, "repo_id confirm", 1, R"(["r"])", R"({"repo_id":"r"})"),
    ROW(OpenDiffToolRequest, "repo_id path source sha mode custom_command", 5,
        R"(["r","p","staged",null,"custom"])",
        R"({"repo_id":"r","path":"p","source":"staged","mode":"custom"})"),
    ROW(ComposerPlanRequest, "repo_id run_id cards", 3, R"(["r","u",[]])",
        R"({"repo_id":"r","run_id":"u","cards":[]})"),
    ROW(ComposerApplyRequest, "repo_id run_id k expected_head expected_pre_tree tree message", 7,
        R"(["r","u",0,"h","t0","t","m"])",
        R"({"repo_id":"r","run_id":"u","k":0,"expected_head":"h","expected_pre_tree":"t0","tree":"t","message":"m"})"),
    ROW(ComposerRunRequest, "repo_id run_id", 2, R"(["r","u"])", R"({"repo_id":"r","run_id":"u"})"),
    ROW(WorktreeAddRequest, "repo_id path branch", 2, R"(["r","p"])", R"({"repo_id":"r","path":"p"})"),
    ROW(WorktreeRemoveRequest, "repo_id path force confirm", 4, R"(["r","p",false,true])",
        R"({"repo_id":"r","path":"p","confirm":true})"),
    ROW(WorktreeLockRequest, "repo_id path lock reason", 3, R"(["r","p",true])",
        R"({"repo_id":"r","path":"p","lock":true})"),
    ROW(SparseSetRequest, "repo_id paths", 2, R"(["r",[]])", R"({"repo_id":"r","paths":[]})"),
    ROW(SparseActionRequest, "repo_id action", 2, R"(["r","a"])", R"({"repo_id":"r","action":"a"})"),
    ROW(SubmodulePathRequest, "repo_id path", 1, R"(["r"])", R"({"repo_id":"r"})"),
    ROW(SubmoduleAddRequest, "repo_id url path branch", 3, R"(["r","u","p"])",
        R"({"repo_id":"r","url":"u","path":"p"})"),
    ROW(SubmoduleRemoveRequest, "repo_id path confirm", 3, R"(["r","p",true])",
        R"({"repo_id":"r","path":"p","confirm":true})"),
    ROW(GitFlowConfig, "master develop feature release hotfix version_tag", 6, R"(["a","b","c","d","e","f"])",
        R"({"master":"a","develop":"b","feature":"c","release":"d","hotfix":"e","version_tag":"f"})"),
    ROW(GitFlowInitRequest, "repo_id config", 2, R"(["r",["a","b","c","d","e","f"]])",
        R"({"repo_id":"r","config":["a","b","c","d","e","f"]})"),
    ROW(GitFlowStartRequest, "repo_id kind name", 3, R"(["r","feature","n"])",
        R"({"repo_id":"r","kind":"feature","name":"n"})"),
    ROW(GitFlowFinishRequest, "repo_id kind name delete_branch rebase tag_message", 3,
        R"(["r","hotfix","n"])", R"({"repo_id":"r","kind":"hotfix","name":"n"})"),
    ROW(BlameRequest, "repo_id path git_ref", 2, R"(["r","p"])", R"({"repo_id":"r","path":"p"})"),
    ROW(BisectStartRequest, "repo_id bad good", 1, R"(["r"])", R"({"repo_id":"r"})"),
    ROW(BisectRefRequest, "repo_id git_ref", 1, R"(["r"])", R"({"repo_id":"r"})"),
    ROW(ReflogRequest, "repo_id max_count", 1, R"(["r"])", R"({"repo_id":"r"})"),
    ROW(SearchRequest, "repo_id query search_type max_count after before", 2, R"(["r","q"])",
        R"({"repo_id":"r","query":"q"})"),
    ROW(HookToggleRequest, "repo_id name enable", 3, R"(["r","n",true])",
        R"({"repo_id":"r","name":"n","enable":true})"),
    ROW(HooksPathRequest, "repo_id path", 1, R"(["r"])", R"({"repo_id":"r"})"),
    ROW(CommitTemplateSetRequest, "repo_id content", 1, R"(["r"])", R"({"repo_id":"r"})"),
    ROW(PtySpawnRequest, "repo_id shell cols rows", 4, R"(["r",null,null,null])", R"({"repo_id":"r"})"),
    ROW(PtyResizeRequest, "session_id cols rows", 3, R"(["s",80,24])",
        R"({"session_id":"s","cols":80,"rows":24})"),
    ROW(PtyKillRequest, "session_id", 1, R"(["s"])", R"({"session_id":"s"})"),
    ROW(PtyWriteRequest, "session_id data_base64", 2, R"(["s","d"])",
        R"({"session_id":"s","data_base64":"d"})"),
    ROW(SSHTestRequest, "host key_path remote_url", 0, "[]", "{}"),
    ROW(SSHWriteTextFileRequest, "path contents mode", 2, R"(["p","c"])", R"({"path":"p","contents":"c"})"),
    ROW(SSHKeygenRequest, "key_type email passphrase filename", 2, R"(["ed25519","e"])",
        R"({"key_type":"ed25519","email":"e"})"),
    ROW(SSHHostConfigEntry, "host identity_file identities_only user", 2, R"(["h","i"])",
        R"({"host":"h","identity_file":"i"})"),
    ROW(SSHWriteConfigRequest, "profile_id hosts", 2, R"(["p",[]])", R"({"profile_id":"p","hosts":[]})"),
    ROW(SSHAgentAddRequest, "key_path passphrase", 1, R"(["k"])", R"({"key_path":"k"})"),
    ROW(CredentialAccountRequest, "account_id", 1, R"(["a"])", R"({"account_id":"a"})"),
    ROW(CredentialStoreRequest, "account_id token", 2, R"(["a","t"])", R"({"account_id":"a","token":"t"})"),
    ROW(CredentialHelperSetRequest, "helper", 1, R"(["h"])", R"({"helper":"h"})"),
    ROW(HttpFetchRequest, "url method headers body timeout_ms", 5, R"(["u",null,null,null,null])",
        R"({"url":"u"})"),
    ROW(OAuthStartRequest, "platform client_id client_secret base_url relay", 3, R"(["github","c","s"])",
        R"({"platform":"github","client_id":"c","client_secret":"s"})"),
    ROW(OAuthRefreshRequest, "platform client_id client_secret refresh_token base_url relay", 4,
        R"(["github","c","s","t"])",
        R"({"platform":"github","client_id":"c","client_secret":"s","refresh_token":"t"})"),
    ROW(DeviceStartRequest, "client_id", 1, R"(["c"])", R"({"client_id":"c"})"),
    ROW(DeviceFinishRequest, "client_id device_code interval expires_in", 4, R"(["c","d",5,900])",
        R"({"client_id":"c","device_code":"d","interval":5,"expires_in":900})"),
    ROW(BitbucketAuthorizeRequest, "client_id", 1, R"(["c"])", R"({"client_id":"c"})"),
    ROW(ProviderListReposRequest, "platform token api_url per_page max_repos username", 2,
        R"(["github","t"])", R"({"platform":"github","token":"t"})"),
    ROW(TelemetryConfig, "enabled installId language screen", 4, R"([true,"i","en","1x1"])",
        R"({"enabled":true,"installId":"i","language":"en","screen":"1x1"})"),
};

// Extraction from the stream skips any run of whitespace, so doubled blanks yield no empty key and
// an empty text yields an empty list. "repo_id paths confirm" gives three entries in the order
// written.
std::vector<std::string> split_keys(const char* keys) {
    std::vector<std::string> out;
    std::istringstream in(keys);
    for (std::string k; in >> k;) out.push_back(k);
    return out;
}

// Every record of the record lists, as the decoder knows them.
struct Listed {
    Decode decode;
    const char* name;
};
// The list macro calls this one for each record, so the trailing comma is what separates the
// initialisers, and after the last of them it is still allowed. The `...` takes whatever else the
// list passes along with a record, which is not needed here.
#define LB_LISTED(R, ...) Listed{&reason_of<R>, #R},
// Because this array is built from the record lists, a record added there is picked up here
// without an edit, whether or not it has a row in `kRows`.
const Listed kListed[] = {LB_REQUEST_RECORDS(LB_LISTED)};
#undef LB_LISTED

// Checks the table rather than the decoder. The tests that follow loop over `kRows`, so a row for
// a type outside the lists, or a second row for one type, would make their coverage misleading.
TEST(DecodeCatalogue, EveryRowNamesOneListedRecord) {
    std::set<std::string> seen;
    for (const auto& r : kRows) {
        // `insert` returns false in `.second` when the name is already in the set, so the later of
        // two equal rows is the one that fails.
        EXPECT_TRUE(seen.insert(r.name).second) << r.name << " has two rows";
        // Wrapping one side in a string_view makes the comparison go by characters. Two bare
        // `const char*` would be compared by address, and equal literals need not share one.
        const bool listed = std::any_of(std::begin(kListed), std::end(kListed),
                                        [&](const Listed& l) { return std::string_view(l.name) == r.name; });
        EXPECT_TRUE(listed) << r.name;
    }
}

// Runs over the lists instead of the table, so it reaches records that have no row. It needs no
// example values, since null and a boolean are wrong for any record.
TEST(DecodeCatalogue, EveryListedRecordNamesItselfWhenNeitherObjectNorArray) {
    for (const auto& r : kListed) {
        EXPECT_EQ(r.decode("null"), "invalid type: null, expected struct " + std::string(r.name)) << r.name;
        EXPECT_EQ(r.decode("false"), "invalid type: boolean `false`, expected struct " + std::string(r.name))
            << r.name;
    }
}

// Adds a string and an integer to the kinds tried above. The description differs with the kind: a
// string is shown in double quotes, an integer in backticks, and null has no value shown at all.
TEST(DecodeCatalogue, NamesTheRecordWhenNeitherObjectNorArray) {
    for (const auto& r : kRows) {
        EXPECT_EQ(r.decode("null"), "invalid type: null, expected struct " + std::string(r.name)) << r.name;
        EXPECT_EQ(r.decode(R"("x")"), "invalid type: string \"x\", expected struct " + std::string(r.name))
            << r.name;
        EXPECT_EQ(r.decode("7"), "invalid type: integer `7`, expected struct " + std::string(r.name))
            << r.name;
    }
}

// Pins `least` from both sides: an array of that many elements decodes, and the same array without
// its last element does not. Together they show that the number is the true minimum and not just
// some accepted length.
TEST(DecodeCatalogue, ShortestArrayFormDecodesAndOneLessFails) {
    for (const auto& r : kRows) {
        EXPECT_EQ(r.decode(r.least_array), std::nullopt) << r.name;
        auto keys = split_keys(r.keys);
        // A record that accepts `[]`, as SSHTestRequest does, has no shorter array to try, and
        // erasing from an empty array would be an error.
        if (r.least == 0) continue;
        auto arr = nlohmann::json::parse(r.least_array);
        // Stops at a row whose example disagrees with its own `least`; otherwise the message
        // expected below would be built from the wrong number.
        ASSERT_EQ(arr.size(), static_cast<std::size_t>(r.least)) << r.name;
        arr.erase(arr.size() - 1);
        // The first number is the shortened length and the last is the count of all fields, not
        // `least`. For CommitRequest, with `least` 2 and five keys, the array `["r"]` must give
        // "invalid length 1, expected struct CommitRequest with 5 elements". The singular
        // "element" belongs to records with one field.
        std::string expected = "invalid length " + std::to_string(r.least - 1) + ", expected struct " +
                               r.name + " with " + std::to_string(keys.size()) +
                               (keys.size() == 1 ? " element" : " elements");
        EXPECT_EQ(r.decode(arr.dump()), expected) << r.name;
    }
}

// The whole example object must decode, which shows that the keys it omits may be left out. Then
// each key it holds is removed in turn, which shows that none of them may be.
TEST(DecodeCatalogue, RequiredKeysAreExactlyTheOnesListed) {
    for (const auto& r : kRows) {
        EXPECT_EQ(r.decode(r.required), std::nullopt) << r.name;
        auto obj = nlohmann::json::parse(r.required);
        for (const auto& key : split_keys(r.keys)) {
            // A key that the example lacks is optional or has a default, and the decode just above
            // has already passed without it.
            if (!obj.contains(key)) continue;
            // The copy is taken afresh for each key so that exactly one is missing at a time. With
            // two missing, the message would name just one of them.
            auto less = obj;
            less.erase(key);
            EXPECT_EQ(r.decode(less.dump()), "missing field `" + key + "`") << r.name;
        }
    }
}

TEST(DecodeCatalogue, EveryKeyIsReadUnderItsExactSpelling) {
    // A fraction is wrong for every field type, so a key that the record reads must fail with it,
    // while the same key in another case is skipped.
    for (const auto& r : kRows) {
        auto base = nlohmann::json::parse(r.required);
        for (const auto& key : split_keys(r.keys)) {
            auto obj = base;
            // Replaces the value of a required key or adds an optional one. The rest of the object
            // stays valid, so the fraction is the one fault that can be reported.
            obj[key] = 1.5;
            auto reason = r.decode(obj.dump());
            ASSERT_TRUE(reason.has_value()) << r.name << "." << key;
            // Looks for a part of the message because its end depends on the field's type:
            // "expected a string" for one field, "expected u32" or "expected string or map" for
            // another.
            EXPECT_NE(reason->find("floating point `1.5`"), std::string::npos)
                << r.name << "." << key << ": " << *reason;
            auto upper = base;
            std::string k2 = key;
            // Changes the first letter alone, so `repo_id` becomes `Repo_id` and `installId`
            // becomes `InstallId`. The cast to unsigned char is needed because `toupper` is
            // undefined for negative values other than EOF.
            k2[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(k2[0])));
            upper[k2] = 1.5;
            // The same wrong value does no harm under the changed key. Unknown keys are skipped,
            // and the correctly spelled ones in `base` are all still there.
            EXPECT_EQ(r.decode(upper.dump()), std::nullopt) << r.name << "." << k2;
        }
    }
}

TEST(DecodeCatalogue, ArrayFormLongerThanTheRecordFails) {
    // Fill the shortest array up to the full count with null where null is accepted; records whose
    // trailing fields refuse null are covered by their own cases.
    for (const auto& r : kRows) {
        auto keys = split_keys(r.keys);
        auto arr = nlohmann::json::parse(r.least_array);
        while (arr.size() < keys.size()) arr.push_back(nullptr);
        // Brings the array to one element more than the record has fields. For RepoIdRequest it
        // becomes `["r","surplus"]`, which must give "invalid length 2, expected fewer elements in
        // array".
        arr.push_back("surplus");
        auto reason = r.decode(arr.dump());
        ASSERT_TRUE(reason.has_value()) << r.name;
        // `rfind` with position 0 tests whether the text starts with the prefix. MergeRequest, for
        // instance, is padded with null at `no_ff`, which takes a boolean; that fault is reported
        // before the surplus element counts, so the length text cannot be expected here.
        if (reason->rfind("invalid type: null", 0) == 0) continue;
        EXPECT_EQ(*reason,
                  "invalid length " + std::to_string(keys.size() + 1) + ", expected fewer elements in array")
            << r.name;
    }
}

}  // namespace
}  // namespace lb
