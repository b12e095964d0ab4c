#include "src/git/process/ref_names.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>

#include "records/utf8.h"
#include "src/git/process/failure.h"
#include "src/git/process/git_folders.h"
#include "src/git/process/guard.h"
#include "src/git/process/own_repository.h"
#include "src/git/process/repo_reads.h"
#include "src/git/process/runner.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

constexpr std::string_view kLocalBranches = "refs/heads/";

// Git reads an object id of the repository's length as that object before any reference, and
// "HEAD" ("@") as the repository's own HEAD; a full reference name is taken by the first of its
// rules. A blank, a control character or a pattern's character is in no reference's name.
bool names_a_reference(std::string_view n, std::size_t id_length) {
    if (n.empty() || n == "HEAD" || n == "@" || n.starts_with("refs/")) return false;
    if (n.size() == id_length && is_hex(n)) return false;
    return std::none_of(n.begin(), n.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F || c == ' ' || c == '?' || c == '*' || c == '[' || c == '\\';
    });
}

// "@{-N}": the N-th branch checked out before the current one, which only HEAD's log tells.
bool is_prior_checkout(std::string_view t) {
    if (!t.starts_with("@{-") || !t.ends_with('}') || t.size() < 5) return false;
    const auto digits = t.substr(3, t.size() - 4);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Where a name stands in a revision.
struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
};

// The name each side of `revision` starts with, less a leading "^": up to its first suffix ("~",
// "^", "@{"), or a whole "@{-N}". What follows a ":" is a path in the tree named before it, or a
// search of the messages.
std::vector<Span> name_spans(std::string_view revision) {
    const std::string_view named = revision.substr(0, revision.find(':'));
    std::vector<Span> out;
    const auto side = [&](std::size_t at, std::size_t end) {
        std::string_view text = named.substr(at, end - at);
        if (text.starts_with('^')) {
            text.remove_prefix(1);
            ++at;
        }
        if (text.starts_with("@{-")) {
            const auto close = text.find('}');
            if (close != std::string_view::npos && is_prior_checkout(text.substr(0, close + 1)))
                out.push_back({at, close + 1});
            return;
        }
        out.push_back({at, std::min({text.find_first_of("~^"), text.find("@{"), text.size()})});
    };
    const auto range = named.find("..");
    if (range == std::string_view::npos) {
        side(0, named.size());
    } else {
        side(0, range);
        std::size_t second = range + 2;
        if (second < named.size() && named[second] == '.') ++second;
        side(second, named.size());
    }
    return out;
}

// Whether the name at `span` is followed by a mark that picks the branch of that name ("@{u}",
// "@{upstream}", "@{push}"): Git reads such a name as a branch's own name, never a full one.
bool picks_its_branch(std::string_view revision, Span span) {
    std::string_view rest = revision.substr(span.at + span.size);
    if (!rest.starts_with("@{")) return false;
    rest.remove_prefix(2);
    const auto mark = ascii_lowercase(rest.substr(0, rest.find('}')));
    return mark == "u" || mark == "upstream" || mark == "push";
}

// White space of a configuration line: blanks and tabs.
std::string_view trim_blanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// A configuration file larger than this is left to Git to read.
constexpr std::size_t kMaxConfigRead = std::size_t{1} << 20;

}  // namespace

std::vector<std::string> references_tried(std::string_view name) {
    const std::string n(name);
    return {"refs/" + n, "refs/tags/" + n, std::string(kLocalBranches) + n, "refs/remotes/" + n,
            "refs/remotes/" + n + "/HEAD"};
}

std::optional<std::size_t> object_id_length_in_config(std::string_view config) {
    // Git reads the setting from this one file, without its includes; where it is absent the
    // objects are SHA-1.
    constexpr std::size_t kSha1 = 40;
    constexpr std::size_t kSha256 = 64;
    if (ascii_lowercase(config).find("objectformat") == std::string_view::npos) return kSha1;
    std::size_t length = kSha1;
    bool in_extensions = false;
    bool certain = true;
    for_each_line(config, [&](std::string_view raw) {
        // A value continued on the next line makes that line no header or setting of its own.
        if (raw.ends_with('\\')) certain = false;
        std::string_view line = trim_blanks(raw);
        if (line.starts_with('[')) {
            const auto close = line.find(']');
            if (close == std::string_view::npos) {
                certain = false;
                return;
            }
            // A subsection ([extensions "x"]) is a section of its own.
            in_extensions = equal_ignoring_ascii_case(trim_blanks(line.substr(1, close - 1)), "extensions");
            // A setting may follow its header on the same line.
            line = trim_blanks(line.substr(close + 1));
        }
        if (!in_extensions || line.empty() || line.front() == '#' || line.front() == ';') return;
        std::size_t k = 0;
        while (k < line.size() && (std::isalnum(static_cast<unsigned char>(line[k])) || line[k] == '-')) ++k;
        if (!equal_ignoring_ascii_case(line.substr(0, k), "objectformat")) return;
        std::string_view value = trim_blanks(line.substr(k));
        if (!value.starts_with('=')) {
            certain = false;
            return;
        }
        value = trim_blanks(value.substr(1));
        value = trim_blanks(value.substr(0, value.find_first_of("#;")));
        // The last setting counts, as Git reads them in order.
        if (value == "sha1") {
            length = kSha1;
        } else if (value == "sha256") {
            length = kSha256;
        } else {
            certain = false;
        }
    });
    if (!certain) return std::nullopt;
    return length;
}

Result<std::size_t> object_id_length(const RepoHandle& repo) {
    if (auto folders = git_folders_of(repo.path)) {
        std::string text;
        bool whole = false;
        const auto read = read_file_start(folders->common_dir / "config", kMaxConfigRead, text, whole);
        if (read == FileRead::Ok && whole) {
            if (auto length = object_id_length_in_config(text)) return *length;
        }
    }
    auto format = run_git_trimmed(repo, GitCall{"rev-parse", "--show-object-format"});
    if (!format) return std::move(format).error();
    if (*format == "sha1") return std::size_t{40};
    if (*format == "sha256") return kLongestObjectId;
    return with_repo_id(
        git_error(ErrorCode::GitCommandFailed, "unknown object format: " + sanitize_utf8(*format)),
        repo.repo_id);
}

std::vector<std::string_view> names_looked_up(std::string_view revision, std::size_t id_length) {
    std::vector<std::string_view> out;
    for (const auto span : name_spans(revision)) {
        const auto n = revision.substr(span.at, span.size);
        if (is_prior_checkout(n) || !names_a_reference(n, id_length)) continue;
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    }
    return out;
}

std::string ambiguous_name_text(std::string_view name, std::vector<std::string> refs) {
    std::sort(refs.begin(), refs.end());
    std::string m = "'" + sanitize_utf8(name) + "' names ";
    if (refs.size() == 2) m += "both ";
    for (std::size_t i = 0; i < refs.size(); ++i) {
        if (i) m += i + 1 == refs.size() ? " and " : ", ";
        m += sanitize_utf8(refs[i]);
    }
    return m + ": send the full name";
}

namespace {

using Answering = std::map<std::string_view, std::vector<std::string>, std::less<>>;

// Git's name for a file of its own folder that it reads as a reference: capitals, "-" and "_"
// ("FETCH_HEAD"). Such a name lives in the work tree's own Git folder, any other in the shared one.
bool pseudo_reference_syntax(std::string_view n) {
    return std::all_of(n.begin(), n.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || c == '-' || c == '_'; });
}

// Whether the file `p` reads as a loose reference: a link into "refs/", a "ref:" line or an object
// id followed by nothing or white space. Special files are never opened.
bool reads_as_a_reference(const std::filesystem::path& p) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) {
        if (std::filesystem::read_symlink(p, ec).string().starts_with("refs/") && !ec) return true;
    }
    std::string text;
    bool whole = false;
    if (read_file_start(p, 128, text, whole) != FileRead::Ok) return false;
    if (text.starts_with("ref:")) return true;
    for (const std::size_t len : {std::size_t{40}, kLongestObjectId}) {
        if (text.size() < len || !is_hex(std::string_view(text).substr(0, len))) continue;
        if (text.size() == len || is_git_space(text[len])) return true;
    }
    return false;
}

// Before any reference under "refs/", Git tries the name itself as a file of its folder: a branch
// "shallow" of a shallow clone, or "FETCH_HEAD" after a fetch, reaches what that file holds. Each
// name that some reference answers to gains that file when it reads as a reference.
Result<void> add_files_of_git_folder(const RepoHandle& repo, Answering& answering) {
    if (answering.empty()) return {};
    std::filesystem::path own;
    std::filesystem::path shared;
    if (auto folders = git_folders_of(repo.path)) {
        own = std::move(folders->git_dir);
        shared = std::move(folders->common_dir);
    } else {
        auto dir = rev_parse_git_dir(repo);
        if (!dir) return std::move(dir).error();
        auto common = rev_parse_git_common_dir(repo);
        if (!common) return std::move(common).error();
        own = std::move(*dir);
        shared = std::move(*common);
    }
    for (auto& [name, refs] : answering) {
        std::string_view rest = name;
        std::filesystem::path file;
        if (pseudo_reference_syntax(name)) {
            file = own / std::string(name);
        } else if (rest.starts_with("main-worktree/") && rest.size() > 14 &&
                   pseudo_reference_syntax(rest.substr(14))) {
            file = shared / std::string(rest.substr(14));
        } else {
            file = shared / std::string(name);
        }
        if (reads_as_a_reference(file)) refs.insert(refs.begin(), std::string(name));
    }
    return {};
}

// A name of hex digits that a reference answers to is also read as the start of an object's id:
// where exactly one object's id starts so, Git takes the reference and warns that the name is
// ambiguous (where several do, the digits name no object). Such a name gains that object
// ("object <id>"): one `rev-parse` run for each.
Result<void> add_objects_of_short_ids(const RepoHandle& repo, Answering& answering, std::size_t id_length) {
    for (auto& entry : answering) {
        const std::string_view name = entry.first;
        // Git reads no start shorter than four digits as an object's id, nor one as long as an id
        // or longer; a whole id never comes here.
        if (!is_object_id_prefix(name, 4, id_length - 1)) continue;
        std::size_t objects = 0;
        std::string first;
        LineStream lines;
        const auto take = [&](std::string_view id) {
            if (id.empty()) return;
            if (++objects == 1) first = id;
        };
        GitArgs args{"rev-parse"};
        args.option("--disambiguate=", name);
        GitCall call(std::move(args));
        call.on_stdout = [&](std::string_view piece) { lines.feed(piece, take); };
        if (auto run = run_git(repo, std::move(call)); !run) return std::move(run).error();
        lines.finish(take);
        if (objects == 1) entry.second.push_back("object " + first);
    }
    return {};
}

// For each of `names`, the references Git would try for it that are there: one for-each-ref run.
Result<Answering> answering_references(const RepoHandle& repo, const std::vector<std::string_view>& names,
                                       std::size_t id_length) {
    // Each reference Git would try for each name, and which name tries it. A pattern of
    // for-each-ref also lists what lies below it, which no rule names: only whole names count.
    std::map<std::string, std::vector<std::string_view>, std::less<>> tried;
    GitArgs args{"for-each-ref"};
    args.option("--format=", "%(refname)");
    for (const auto n : names) {
        auto candidates = references_tried(n);
        // refs/remotes/<n>/HEAD lies below the pattern refs/remotes/<n>.
        for (std::size_t i = 0; i + 1 < candidates.size(); ++i)
            args.add(ProgramArg::made_here(candidates[i]));
        for (auto& c : candidates) tried[std::move(c)].push_back(n);
    }
    Answering answering;
    LineStream lines;
    const auto take = [&](std::string_view ref) {
        const auto it = tried.find(ref);
        if (it == tried.end()) return;
        for (const auto n : it->second) answering[n].push_back(it->first);
    };
    GitCall call(std::move(args));
    call.on_stdout = [&](std::string_view piece) { lines.feed(piece, take); };
    if (auto run = run_git(repo, std::move(call)); !run) return std::move(run).error();
    lines.finish(take);
    if (auto files = add_files_of_git_folder(repo, answering); !files) return std::move(files).error();
    if (auto ids = add_objects_of_short_ids(repo, answering, id_length); !ids) return std::move(ids).error();
    return answering;
}

const std::vector<std::string>* answers(const Answering& answering, std::string_view name) {
    const auto it = answering.find(name);
    return it == answering.end() ? nullptr : &it->second;
}

const std::vector<std::string>* several(const Answering& answering, std::string_view name) {
    const auto refs = answers(answering, name);
    return refs && refs->size() >= 2 ? refs : nullptr;
}

GitCommandError refusal(const RepoHandle& repo, std::string_view name, std::vector<std::string> refs) {
    return with_repo_id(invalid_argument_error(ambiguous_name_text(name, std::move(refs))), repo.repo_id);
}

// A name Git looks up in a field: where it stands in the field's text and what is looked up.
struct Occurrence {
    Span span;
    // The name itself, or the one an "@{-N}" stands for.
    std::string name;
    bool prior = false;
    // An "@{-N}" that stands for a detached HEAD's commit: that id, looked up nowhere.
    bool object = false;
    bool picks_branch = false;
};

// What an "@{-N}" stands for, as Git reads it: a branch's name, or the id of a commit HEAD was
// detached at; nothing where HEAD's log has no such checkout (Git then fails on it itself).
Result<std::optional<std::string>> prior_checkout(const RepoHandle& repo, std::string_view token) {
    GitArgs args{"check-ref-format", "--branch"};
    // Only "@{-" digits "}" come here.
    args.add(ProgramArg::made_here(std::string(token)));
    GitCall call(std::move(args));
    call.accept = {0, 128};
    auto run = run_git(repo, std::move(call));
    if (!run) return std::move(run).error();
    if (run->exit_code == 0) return std::optional<std::string>(std::string(trim_ascii_space(run->out)));
    if (run->err.find("is not a valid branch name") != std::string::npos) return std::optional<std::string>();
    GitExecError failed{GitExecError::Kind::Failed, "git check-ref-format failed", 0, run->err,
                        run->exit_code};
    return with_repo_id(classify_git_failure(std::move(failed)), repo.repo_id);
}

// The names Git looks up in each field, and the references that answer to each.
struct Reading {
    std::vector<std::vector<Occurrence>> fields;
    Answering answering;
};

Result<Reading> read_fields(const RepoHandle& repo, std::span<const std::string_view> texts) {
    Reading out;
    out.fields.resize(texts.size());
    std::vector<std::vector<Span>> spans;
    bool long_hex = false;
    bool any = false;
    for (const auto text : texts) {
        spans.push_back(name_spans(text));
        for (const auto span : spans.back()) {
            const auto n = text.substr(span.at, span.size);
            any = any || is_prior_checkout(n) || names_a_reference(n, 0);
            long_hex = long_hex || is_prior_checkout(n) || (n.size() >= 40 && is_hex(n));
        }
    }
    if (!any) return out;
    // Whether 40 or 64 digits are a whole id is the repository's: asked only where it matters.
    std::size_t id_length = kLongestObjectId;
    if (long_hex) {
        auto length = object_id_length(repo);
        if (!length) return std::move(length).error();
        id_length = *length;
    }
    std::map<std::string, std::optional<std::string>, std::less<>> priors;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (const auto span : spans[i]) {
            const auto n = texts[i].substr(span.at, span.size);
            Occurrence occ{span, std::string(n), is_prior_checkout(n), false,
                           picks_its_branch(texts[i], span)};
            if (occ.prior) {
                auto it = priors.find(n);
                if (it == priors.end()) {
                    auto name = prior_checkout(repo, n);
                    if (!name) return std::move(name).error();
                    it = priors.emplace(std::string(n), std::move(*name)).first;
                }
                if (!it->second) continue;
                occ.name = *it->second;
                // Git reads a detached HEAD's id as that commit, before any reference.
                occ.object = occ.name.size() == id_length && is_hex(occ.name);
            }
            if (!occ.object && !names_a_reference(occ.name, id_length)) continue;
            out.fields[i].push_back(std::move(occ));
        }
    }
    std::vector<std::string_view> names;
    for (const auto& field : out.fields) {
        for (const auto& occ : field) {
            if (!occ.object && std::find(names.begin(), names.end(), occ.name) == names.end())
                names.push_back(occ.name);
        }
    }
    if (names.empty()) return out;
    auto answering = answering_references(repo, names, id_length);
    if (!answering) return std::move(answering).error();
    out.answering = std::move(*answering);
    return out;
}

// Refused where several references answer to a name of the field.
Result<void> refuse_several(const RepoHandle& repo, const Reading& reading,
                            const std::vector<Occurrence>& field) {
    for (const auto& occ : field) {
        if (occ.object) continue;
        if (const auto refs = several(reading.answering, occ.name)) return refusal(repo, occ.name, *refs);
    }
    return {};
}

// What the field becomes where a name in it is replaced by what it was found to be: the full name
// of the one reference that answers to it, a detached HEAD's id, or the name an "@{-N}" stands
// for; the rest of the text as sent. Nothing where the field stays as it is.
using Replace = std::function<std::optional<std::string>(const Occurrence&)>;

std::optional<std::string> rewritten(std::string_view text, const std::vector<Occurrence>& field,
                                     const Replace& replace) {
    std::string out;
    std::size_t from = 0;
    bool changed = false;
    for (const auto& occ : field) {
        auto with = replace(occ);
        if (!with) continue;
        out.append(text.substr(from, occ.span.at - from)).append(*with);
        from = occ.span.at + occ.span.size;
        changed = true;
    }
    if (!changed) return std::nullopt;
    out.append(text.substr(from));
    return out;
}

// As read in a revision: the one reference that answers, an "@{-N}"'s commit or the name it
// stands for. A name that picks its branch stays short, as Git takes it only so.
std::optional<std::string> as_revision(const Answering& answering, const Occurrence& occ) {
    if (occ.picks_branch) return std::nullopt;
    if (occ.object) return occ.name;
    const auto refs = answers(answering, occ.name);
    if (refs && refs->size() == 1 && refs->front().starts_with("refs/")) return refs->front();
    if (occ.prior && refs && !refs->empty()) return occ.name;
    return std::nullopt;
}

// Puts each new text in its field, after every field has passed: a refusal leaves them all as
// sent.
Result<void> put_back(const RepoHandle& repo, std::span<CheckedName* const> fields,
                      std::vector<std::optional<std::string>>& texts) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!texts[i]) continue;
        // The names Git just listed, and the rest of the checked field.
        auto name = require_listed_name(*texts[i], "reference");
        if (!name) return with_repo_id(std::move(name).error(), repo.repo_id);
        *fields[i] = std::move(*name);
    }
    return {};
}

std::vector<std::string_view> texts_of(std::span<CheckedName* const> fields) {
    std::vector<std::string_view> texts;
    for (const auto* f : fields) texts.push_back(f ? f->view() : std::string_view());
    return texts;
}

}  // namespace

Result<void> reach_revisions(const RepoHandle& repo, std::span<CheckedName* const> fields) {
    const auto texts = texts_of(fields);
    auto reading = read_fields(repo, texts);
    if (!reading) return std::move(reading).error();
    std::vector<std::optional<std::string>> out(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (auto r = refuse_several(repo, *reading, reading->fields[i]); !r) return r;
        out[i] = rewritten(texts[i], reading->fields[i],
                           [&](const Occurrence& occ) { return as_revision(reading->answering, occ); });
    }
    return put_back(repo, fields, out);
}

Result<void> reach_branches(const RepoHandle& repo, std::span<CheckedName* const> fields,
                            BranchReading reading) {
    const auto texts = texts_of(fields);
    auto read = read_fields(repo, texts);
    if (!read) return std::move(read).error();
    const Answering& answering = read->answering;
    std::vector<std::optional<std::string>> out(fields.size());
    const bool rewrites = reading == BranchReading::Branch || reading == BranchReading::LocalFirst;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& field = read->fields[i];
        const std::string_view value = texts[i];
        // A revision built on a name ("b~1", "a..b") names no branch: each name in it is read as
        // Git reads it.
        if (field.size() != 1 || field.front().span.size != value.size() || field.front().object) {
            if (auto r = refuse_several(repo, *read, field); !r) return r;
            if (rewrites) {
                out[i] = rewritten(value, field,
                                   [&](const Occurrence& occ) { return as_revision(answering, occ); });
            }
            continue;
        }
        const Occurrence& occ = field.front();
        const std::string& name = occ.name;
        static const std::vector<std::string> kNone;
        const auto* found = answers(answering, name);
        const auto& refs = found ? *found : kNone;
        const std::string local = std::string(kLocalBranches) + name;
        const std::string tracking = "refs/remotes/" + name;
        const bool has_local = std::find(refs.begin(), refs.end(), local) != refs.end();
        const bool has_tracking = std::find(refs.begin(), refs.end(), tracking) != refs.end();
        if (has_local && has_tracking) return refusal(repo, name, {local, tracking});
        // The short name: as sent, or the name an "@{-N}" stands for.
        const auto short_name = [&]() -> std::optional<std::string> {
            if (occ.prior && !refs.empty()) return name;
            return std::nullopt;
        };
        switch (reading) {
            case BranchReading::Switch:
                out[i] = short_name();
                continue;
            case BranchReading::LocalFirst:
                // Git's worktree add takes refs/heads/<n> before any other reading of the name.
                if (has_local) {
                    out[i] = short_name();
                    continue;
                }
                break;
            case BranchReading::Merged:
                if (refs.size() < 2) {
                    out[i] = short_name();
                    continue;
                }
                break;
            case BranchReading::Branch:
                break;
        }
        if (has_local) {
            out[i] = local;
        } else if (has_tracking) {
            out[i] = tracking;
        } else if (refs.size() >= 2) {
            return refusal(repo, name, refs);
        } else {
            out[i] = as_revision(answering, occ);
        }
    }
    return put_back(repo, fields, out);
}

}  // namespace lb
