/*
 * Turns the JSON body of one hosting-service answer into plain records. Each record type has a
 * static table that pairs a JSON key with a small reader, and the reader writes straight into the
 * member given as its template argument. A decoder hands the body to decode_body with a callback
 * that runs read_record or read_list on the outermost type's table; nested records and lists lead
 * on to the tables of their own types. The tables are built on first use and are const from then
 * on, so decoders share no changing state here.
 */
#include "src/providers/provider_records.h"

#include "src/providers/strict_json.h"

namespace lb {

// Named, not anonymous, so the using-directive stays in this file even when sources are compiled
// in batches.
namespace provider_records_detail {

using namespace strict_json;

// Value readers by field type. `M` is the member; optional ones take null as none.
template <auto M>
void text(Reader& rd, auto& r) {
    r.*M = rd.read_string();
}
// A null leaves the member as it was, which is none in a freshly made record. read_null moves on
// only past a `null`, so read_string still starts at the value's first character.
template <auto M>
void opt_text(Reader& rd, auto& r) {
    if (rd.read_null()) return;
    r.*M = rd.read_string();
}
// There is no null case here: read_bool refuses `null`.
template <auto M>
void boolean(Reader& rd, auto& r) {
    r.*M = rd.read_bool();
}
// read_u64 refuses `-5`, `7.0` and anything above 2^64-1, so an id is never rounded or wrapped.
template <auto M>
void u64(Reader& rd, auto& r) {
    r.*M = rd.read_u64();
}

// Declared without a general body: a record type that is read but has no table of its own fails at
// link time.
template <class R>
const Spec<R>& spec();

template <auto M, class T>
void nested(Reader& rd, auto& r) {
    read_record(rd, r.*M, spec<T>());
}
template <auto M, class T>
void opt_nested(Reader& rd, auto& r) {
    if (rd.read_null()) return;
    // emplace comes after the null check, so null leaves none; it makes the default record that
    // read_record then fills in place.
    read_record(rd, (r.*M).emplace(), spec<T>());
}
template <auto M, class T>
void list(Reader& rd, auto& r) {
    read_list(rd, r.*M, spec<T>());
}
template <auto M, class T>
void opt_list(Reader& rd, auto& r) {
    if (rd.read_null()) return;
    // An empty array gives a present but empty vector, while null gives none.
    read_list(rd, (r.*M).emplace(), spec<T>());
}

// Defines the table of one record type. The rows are variadic because the preprocessor splits them
// at the commas inside their braces, and __VA_ARGS__ joins them again. R lets a row name its
// members as &R::x. Both objects are static, so the returned reference stays valid.
#define LB_SPEC(Name, ...)                              \
    template <>                                         \
    const Spec<Name>& spec<Name>() {                    \
        using R = Name;                                 \
        static const Field<R> fields[] = {__VA_ARGS__}; \
        static const Spec<R> s{#Name, fields};          \
        return s;                                       \
    }
#define REQ Kind::Required
#define OPT Kind::Optional
#define DEF Kind::Defaulted

// A record's table stands before the tables that nest it (GhOwner before GhRepo), because an
// explicit specialization must be declared before a use that would instantiate the template. Keep
// that order when adding a record.
LB_SPEC(GhOwner, {"login", REQ, &text<&R::login>})
LB_SPEC(GhRepo, {"id", REQ, &u64<&R::id>}, {"name", REQ, &text<&R::name>},
        {"full_name", REQ, &text<&R::full_name>}, {"html_url", REQ, &text<&R::html_url>},
        {"clone_url", OPT, &opt_text<&R::clone_url>}, {"ssh_url", OPT, &opt_text<&R::ssh_url>},
        {"default_branch", OPT, &opt_text<&R::default_branch>}, {"language", OPT, &opt_text<&R::language>},
        {"private", REQ, &boolean<&R::is_private>}, {"owner", REQ, &nested<&R::owner, GhOwner>})
LB_SPEC(GlNamespace, {"path", REQ, &text<&R::path>})
LB_SPEC(GlProject, {"id", REQ, &u64<&R::id>}, {"name", REQ, &text<&R::name>},
        {"path_with_namespace", REQ, &text<&R::path_with_namespace>}, {"web_url", REQ, &text<&R::web_url>},
        {"http_url_to_repo", OPT, &opt_text<&R::http_url_to_repo>},
        {"ssh_url_to_repo", OPT, &opt_text<&R::ssh_url_to_repo>},
        {"default_branch", OPT, &opt_text<&R::default_branch>},
        {"visibility", OPT, &opt_text<&R::visibility>},
        {"namespace", OPT, &opt_nested<&R::namespace_, GlNamespace>})
LB_SPEC(BbWorkspace, {"slug", REQ, &text<&R::slug>})
LB_SPEC(BbWorkspaceAccess, {"workspace", OPT, &opt_nested<&R::workspace, BbWorkspace>})
LB_SPEC(BbHref, {"href", REQ, &text<&R::href>})
LB_SPEC(BbCloneLink, {"name", REQ, &text<&R::name>}, {"href", REQ, &text<&R::href>})
LB_SPEC(BbLinks, {"html", OPT, &opt_nested<&R::html, BbHref>},
        {"clone", OPT, &opt_list<&R::clone, BbCloneLink>})
LB_SPEC(BbMainBranch, {"name", REQ, &text<&R::name>})
LB_SPEC(BbRepo, {"uuid", REQ, &text<&R::uuid>}, {"name", REQ, &text<&R::name>},
        {"full_name", REQ, &text<&R::full_name>}, {"is_private", REQ, &boolean<&R::is_private>},
        {"links", OPT, &opt_nested<&R::links, BbLinks>},
        {"mainbranch", OPT, &opt_nested<&R::mainbranch, BbMainBranch>})
using BbWorkspacePage = BbPaginated<BbWorkspaceAccess>;
using BbRepoPage = BbPaginated<BbRepo>;
// Written out by hand, as is the next one: LB_SPEC would turn the alias into the name text, while
// both page types are to carry the name "BbPaginated".
template <>
const Spec<BbWorkspacePage>& spec<BbWorkspacePage>() {
    using R = BbWorkspacePage;
    // Only the element type of `values` differs between the two page tables; a change to `next`
    // belongs in both.
    static const Field<R> fields[] = {{"values", REQ, &list<&R::values, BbWorkspaceAccess>},
                                      {"next", DEF, &opt_text<&R::next>}};
    static const Spec<R> s{"BbPaginated", fields};
    return s;
}
template <>
const Spec<BbRepoPage>& spec<BbRepoPage>() {
    using R = BbRepoPage;
    static const Field<R> fields[] = {{"values", REQ, &list<&R::values, BbRepo>},
                                      {"next", DEF, &opt_text<&R::next>}};
    static const Spec<R> s{"BbPaginated", fields};
    return s;
}
// Azure ids are read as text, not with u64 as for GitHub and GitLab.
LB_SPEC(AzProject, {"name", REQ, &text<&R::name>}, {"visibility", DEF, &opt_text<&R::visibility>})
LB_SPEC(AzRepo, {"id", REQ, &text<&R::id>}, {"name", REQ, &text<&R::name>},
        {"project", REQ, &nested<&R::project, AzProject>}, {"webUrl", DEF, &opt_text<&R::web_url>},
        {"remoteUrl", DEF, &opt_text<&R::remote_url>}, {"sshUrl", DEF, &opt_text<&R::ssh_url>},
        {"defaultBranch", DEF, &opt_text<&R::default_branch>}, {"isDisabled", DEF, &boolean<&R::is_disabled>})
LB_SPEC(AzList, {"value", REQ, &list<&R::value, AzRepo>})

#undef LB_SPEC
#undef REQ
#undef OPT
#undef DEF

template <class T>
Expected<T, std::string> decode_record_body(std::string_view body) {
    return decode_body<T>(body, [](Reader& rd, T& out) { read_record(rd, out, spec<T>()); });
}

template <class T>
Expected<std::vector<T>, std::string> decode_list_body(std::string_view body) {
    // For a body whose outermost value is an array; T's table describes one element.
    return decode_body<std::vector<T>>(
        body, [](Reader& rd, std::vector<T>& out) { read_list(rd, out, spec<T>()); });
}

}  // namespace provider_records_detail

using provider_records_detail::BbRepoPage;
using provider_records_detail::BbWorkspacePage;
using provider_records_detail::decode_list_body;
using provider_records_detail::decode_record_body;

Expected<std::vector<GhRepo>, std::string> decode_github_page(std::string_view body) {
    return decode_list_body<GhRepo>(body);
}
Expected<std::vector<GlProject>, std::string> decode_gitlab_page(std::string_view body) {
    return decode_list_body<GlProject>(body);
}
// The outermost value is an object here, so the link to the next page comes out of the body with
// the entries.
Expected<BbPaginated<BbWorkspaceAccess>, std::string> decode_bitbucket_workspaces(std::string_view body) {
    return decode_record_body<BbWorkspacePage>(body);
}
Expected<BbPaginated<BbRepo>, std::string> decode_bitbucket_repos(std::string_view body) {
    return decode_record_body<BbRepoPage>(body);
}
// The list sits under the key `value` of an outer object, hence a record decoder and not
// decode_list_body.
Expected<AzList, std::string> decode_azure_list(std::string_view body) {
    return decode_record_body<AzList>(body);
}

}  // namespace lb
