/*
 * Turns the text Git prints for branch, tag and cleanup listings into records. A field table pairs
 * a Git placeholder with the code that stores its value in a row. For branches and tags, a Keep
 * step drops the rows that don't count, finishes the others and passes them to the caller's
 * callback; the parse functions run that same stream over a whole text. The cleanup listing
 * instead joins two complete outputs by branch name.
 */
#include "src/git/branches/ref_listing.h"

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "src/git/process/record_format.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

// Used both to recognise a remote-tracking branch and to cut its prefix, so the two can't drift
// apart.
constexpr std::string_view kRemotesNamespace = "refs/remotes/";

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// An empty field, such as the upstream of a branch that has none, becomes an absent value. Nothing
// is trimmed here, so a text of spaces alone still counts as present.
std::optional<std::string> non_empty(std::string_view s) {
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

// A reference Git printed in full, less its namespace. Git refuses ASCII white space in a name, so
// only that is taken off: a name may end in white space of another kind (a no-break space).
std::string_view listed_name(std::string_view v) {
    // Trimming comes first: a space in front would hide the namespace from the prefix test.
    return ref_display_name(trim_ascii_space(v));
}

// ---- Branches ----

struct BranchRow {
    BranchInfo info;
    bool remote = false;
    // True when the reference points at another reference. This matters only together with
    // `remote`: a symbolic local branch stays in the listing.
    bool symbolic = false;
};

// "refs/remotes/origin/feature/x" gives full_name "origin/feature/x", remote "origin" and name
// "feature/x". "refs/heads/feature/x" keeps "feature/x" as both names, since a slash in a local
// branch is just part of its name.
void read_branch_name(BranchRow& r, std::string_view refname) {
    const auto full = ref_display_name(refname);
    r.info.full_name = std::string(full);
    // The description Git lists for a detached HEAD doesn't start with "refs/", so that row gets
    // no ref_name.
    if (starts_with(refname, "refs/")) r.info.ref_name = std::string(refname);
    r.remote = starts_with(refname, kRemotesNamespace);
    if (!r.remote) {
        r.info.name = std::string(full);
        return;
    }
    const auto slash = full.find('/');
    r.info.remote = std::string(full.substr(0, slash));
    r.info.name = std::string(slash == std::string_view::npos ? full : full.substr(slash + 1));
}

// Seconds to milliseconds: 1700000000 becomes 1700000000000. The range is tested before
// multiplying, because signed overflow is undefined behaviour; a date outside it, or one that is
// no number, is left absent.
std::optional<std::int64_t> millis_of(std::string_view seconds) {
    const auto secs = parse_i64(trim_unicode(seconds));
    if (!secs || *secs > INT64_MAX / 1000 || *secs < INT64_MIN / 1000) return std::nullopt;
    return *secs * 1000;
}

// The subject is free text, taken as written: NUL after every field keeps any character in it from
// shifting the fields after it. The symbolic target tells a remote's HEAD alias apart from its
// branches.
constexpr FormatField<BranchRow> kBranchFields[] = {
    {"%(HEAD)", [](BranchRow& r, std::string_view v, const NoContext&) { r.info.current = v == "*"; }},
    {"%(refname)", [](BranchRow& r, std::string_view v, const NoContext&) { read_branch_name(r, v); }},
    {"%(upstream)",
     [](BranchRow& r, std::string_view v, const NoContext&) { r.info.upstream = non_empty(listed_name(v)); }},
    {"%(upstream:track,nobracket)",
     [](BranchRow& r, std::string_view v, const NoContext&) {
         // Git puts both counts in one text, such as "ahead 2, behind 1", and leaves out a side
         // that is zero, so each count is looked up by its own word.
         r.info.ahead = count_after(v, "ahead ");
         r.info.behind = count_after(v, "behind ");
     }},
    {"%(objectname:short)", [](BranchRow& r, std::string_view v,
                               const NoContext&) { r.info.last_commit_sha = non_empty(trim_unicode(v)); }},
    {"%(subject)",
     [](BranchRow& r, std::string_view v, const NoContext&) { r.info.last_commit_message = non_empty(v); }},
    {"%(creatordate:unix)",
     [](BranchRow& r, std::string_view v, const NoContext&) { r.info.last_commit_date = millis_of(v); }},
    {"%(symref)", [](BranchRow& r, std::string_view v, const NoContext&) { r.symbolic = !v.empty(); }},
};
constexpr RecordFormat<BranchRow> kBranchListing{kBranchFields};

// ---- Tags ----

struct TagRow {
    TagInfo info;
    // Views, not copies: finish_tag copies what it needs while the record is being handed over, so
    // a TagRow must not be kept beyond that.
    std::string_view subject, tagger_name, tagger_email;
};

// The object type is "tag" only for an annotated tag; a lightweight one shows the type of what it
// points at, usually "commit". For an annotated tag, the short object name is therefore that of
// the tag object, not of the commit.
constexpr FormatField<TagRow> kTagFields[] = {
    {"%(refname)",
     [](TagRow& r, std::string_view v, const NoContext&) {
         const auto full = trim_ascii_space(v);
         r.info.name = std::string(ref_display_name(full));
         if (starts_with(full, "refs/")) r.info.ref_name = std::string(full);
     }},
    {"%(objectname:short)",
     [](TagRow& r, std::string_view v, const NoContext&) { r.info.sha = std::string(trim_unicode(v)); }},
    {"%(objecttype)",
     [](TagRow& r, std::string_view v, const NoContext&) { r.info.is_annotated = trim_unicode(v) == "tag"; }},
    {"%(subject)", [](TagRow& r, std::string_view v, const NoContext&) { r.subject = v; }},
    {"%(taggername)", [](TagRow& r, std::string_view v, const NoContext&) { r.tagger_name = v; }},
    {"%(taggeremail)", [](TagRow& r, std::string_view v, const NoContext&) { r.tagger_email = v; }},
};
constexpr RecordFormat<TagRow> kTagListing{kTagFields};

// A lightweight tag has no message or tagger of its own, though Git prints its commit's subject.
// The message and the tagger's name as written: white space at their ends is theirs (Git's cleanup
// left it there).
TagInfo finish_tag(TagRow&& r) {
    TagInfo t = std::move(r.info);
    if (!t.is_annotated) return t;
    t.message = non_empty(r.subject);
    const auto tagger = r.tagger_name;
    // Without a name no tagger is recorded, even if an email was read.
    if (!tagger.empty()) {
        // Git prints the email inside angle brackets. Both loops test for empty first, so "<>"
        // ends as an empty email.
        auto email = trim_unicode(r.tagger_email);
        while (!email.empty() && (email.front() == '<' || email.front() == '>')) email.remove_prefix(1);
        while (!email.empty() && (email.back() == '<' || email.back() == '>')) email.remove_suffix(1);
        t.tagger = GitIdentity{std::string(tagger), std::string(email)};
    }
    return t;
}

// ---- Cleanup candidates ----

constexpr FormatField<CleanupCandidate> kCleanupFields[] = {
    {"%(refname)",
     [](CleanupCandidate& c, std::string_view v, const NoContext&) { c.name = std::string(listed_name(v)); }},
    {"%(committerdate:unix)",
     [](CleanupCandidate& c, std::string_view v, const NoContext&) {
         // A date that can't be read becomes 0, and the value stays in seconds, unlike the branch
         // listing's milliseconds.
         c.last_commit_unix = parse_i64(trim_unicode(v)).value_or(0);
     }},
    {"%(upstream)", [](CleanupCandidate& c, std::string_view v,
                       const NoContext&) { c.upstream = non_empty(listed_name(v)); }},
};
constexpr RecordFormat<CleanupCandidate> kCleanupListing{kCleanupFields};

struct NameRow {
    std::string_view name;
};
constexpr FormatField<NameRow> kNameFields[] = {
    {"%(refname)", [](NameRow& r, std::string_view v, const NoContext&) { r.name = listed_name(v); }},
};
constexpr RecordFormat<NameRow> kNameListing{kNameFields};

}  // namespace

std::string_view ref_display_name(std::string_view full) {
    for (std::string_view ns :
         {std::string_view("refs/heads/"), std::string_view("refs/tags/"), kRemotesNamespace}) {
        // One namespace at most is removed: "refs/heads/refs/tags/x" gives "refs/tags/x", which is
        // that branch's real name.
        if (starts_with(full, ns)) return full.substr(ns.size());
    }
    return full;
}

std::string branch_list_format() {
    return kBranchListing.format(FormatStyle::RefListing);
}

// The remote's default-branch alias points at a branch that is listed anyway.
template <>
struct RefListingStream<BranchInfo>::Impl {
    struct Keep {
        std::function<void(BranchInfo&&)> emit;
        void operator()(BranchRow&& r) const {
            // The name test also catches an alias whose symbolic target came out empty.
            if (r.remote && (r.symbolic || r.info.name == "HEAD")) return;
            emit(std::move(r.info));
        }
    };
    explicit Impl(std::function<void(BranchInfo&&)> emit) : stream(kBranchListing.stream({}, Keep{std::move(emit)})) {}
    // The stream's type depends on the callback's type. Keep is a named struct so that this
    // declaration and the constructor mean the same type, which two separate lambdas never would.
    decltype(kBranchListing.stream({}, std::declval<Keep>())) stream;
};

std::vector<BranchInfo> parse_branch_list(std::string_view out) {
    std::vector<BranchInfo> list;
    // Only a guess at the record count, at 96 bytes each: 9600 bytes reserve 101 places. A wrong
    // guess costs memory or a reallocation, not records.
    list.reserve(out.size() / 96 + 1);
    BranchListStream stream([&](BranchInfo&& b) { list.push_back(std::move(b)); });
    stream.feed(out);
    stream.finish();
    return list;
}

// On a detached HEAD the current row is Git's description of it, so the result isn't necessarily a
// branch name.
std::string current_branch_name(const std::vector<BranchInfo>& branches) {
    for (const auto& b : branches) {
        if (b.current) return b.name;
    }
    return {};
}

std::string tag_list_format() {
    return kTagListing.format(FormatStyle::RefListing);
}

template <>
struct RefListingStream<TagInfo>::Impl {
    struct Keep {
        std::function<void(TagInfo&&)> emit;
        void operator()(TagRow&& r) const {
            if (r.info.name.empty()) return;
            emit(finish_tag(std::move(r)));
        }
    };
    explicit Impl(std::function<void(TagInfo&&)> emit) : stream(kTagListing.stream({}, Keep{std::move(emit)})) {}
    decltype(kTagListing.stream({}, std::declval<Keep>())) stream;
};

template <class Info>
RefListingStream<Info>::RefListingStream(std::function<void(Info&&)> emit)
    : impl_(std::make_unique<Impl>(std::move(emit))) {}
// Defaulted here rather than in the header, because unique_ptr needs the complete Impl to delete
// it.
template <class Info>
RefListingStream<Info>::~RefListingStream() = default;
template <class Info>
void RefListingStream<Info>::feed(std::string_view piece) {
    impl_->stream.feed(piece);
}
template <class Info>
void RefListingStream<Info>::finish() {
    impl_->stream.finish();
}
// The member definitions are visible only in this source file, so other files link against these
// two instantiations. Another record type needs its own Impl specialisation above and a line here.
template class RefListingStream<BranchInfo>;
template class RefListingStream<TagInfo>;

std::vector<TagInfo> parse_tag_list(std::string_view out) {
    std::vector<TagInfo> tags;
    TagListStream stream([&](TagInfo&& t) { tags.push_back(std::move(t)); });
    stream.feed(out);
    stream.finish();
    return tags;
}

std::string cleanup_branches_format() {
    return kCleanupListing.format(FormatStyle::RefListing);
}

std::string branch_names_format() {
    return kNameListing.format(FormatStyle::RefListing);
}

std::vector<CleanupCandidate> parse_cleanup_candidates(std::string_view branches_out,
                                                       std::string_view merged_out, std::string_view current,
                                                       std::string_view base) {
    // Filled before the second listing is read, since each candidate looks itself up in it. It
    // holds views, so the text behind them must outlive that reading.
    std::unordered_set<std::string_view> merged;
    kNameListing.read(merged_out, {}, [&](NameRow&& r) {
        if (!r.name.empty()) merged.insert(r.name);
    });
    std::vector<CleanupCandidate> list;
    kCleanupListing.read(branches_out, {}, [&](CleanupCandidate&& c) {
        // With branches main, a and b, merged main and a, current b and base main, only a remains,
        // marked as merged. An empty `current` excludes no named branch.
        if (c.name.empty() || c.name == current || c.name == base) return;
        c.merged = merged.count(c.name) != 0;
        list.push_back(std::move(c));
    });
    return list;
}

}  // namespace lb
