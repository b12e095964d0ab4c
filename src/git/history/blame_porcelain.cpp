#include "src/git/history/blame_porcelain.h"

#include "src/git/history/saturated_millis.h"
#include "src/git/process/text.h"

namespace lb {

namespace {

constexpr std::string_view kAuthor = "author ";
constexpr std::string_view kAuthorTime = "author-time ";

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// The hash and final line number of a header line "<hash> <orig> <final>[ <count>]". A hash is
// 40 hexadecimal digits, or 64 in a repository of SHA-256 objects.
bool read_header(std::string_view line, std::string_view current, std::string_view& hash,
                 std::uint32_t& final_line) {
    const auto sp = line.find(' ');
    if (sp == std::string_view::npos) return false;
    // Most header lines repeat the hash before them, which was checked then.
    if (line.substr(0, sp) != current && !is_full_object_id(line.substr(0, sp))) return false;
    auto rest = line.substr(sp + 1);
    const auto orig_end = rest.find(' ');
    if (orig_end == std::string_view::npos) return false;
    rest.remove_prefix(orig_end + 1);
    const auto number = parse_u32(rest.substr(0, rest.find(' ')));
    if (!number) return false;
    hash = line.substr(0, sp);
    final_line = *number;
    return true;
}

}  // namespace

BlamePorcelainState::BlamePorcelainState() : current_(&commits_[hash_]) {}

void BlamePorcelainState::enter(std::string_view hash) {
    // Lines of one group share their hash: the lookup is made only when it changes.
    if (hash == hash_) return;
    hash_.assign(hash);
    current_ = &commits_[hash_];
}

std::optional<BlameLineView> BlamePorcelainState::read_line(std::string_view line) {
    if (line.empty()) return std::nullopt;
    if (line.front() == '\t') {
        return BlameLineView{line_number_, line.substr(1), hash_, current_->author, current_->time_ms};
    }
    std::string_view hash;
    std::uint32_t final_line = 0;
    if (read_header(line, hash_, hash, final_line)) {
        enter(hash);
        line_number_ = final_line;
    } else if (starts_with(line, kAuthor)) {
        current_->author.assign(line.substr(kAuthor.size()));
    } else if (starts_with(line, kAuthorTime)) {
        current_->time_ms = saturated_millis(parse_decimal(trim_unicode(line.substr(kAuthorTime.size()))));
    }
    return std::nullopt;
}

std::vector<BlameLine> parse_blame_porcelain(std::string_view out) {
    std::vector<BlameLine> lines;
    BlamePorcelainReader reader;
    const auto keep = [&](const BlameLineView& v) {
        lines.push_back(BlameLine{v.line_number, std::string(v.content), std::string(v.sha),
                                  std::string(v.author), v.date});
    };
    reader.feed(out, keep);
    reader.finish(keep);
    return lines;
}

}  // namespace lb
