#include "src/git/branches/tags.h"

#include "src/git/branches/ref_text.h"
#include "src/git/process/guard.h"
#include "src/git/process/legacy.h"

namespace lb {

std::vector<std::string> build_tag_list_args() {
    return {"tag", "-l", "--format", std::string(kTagListFormat)};
}

std::optional<TagInfo> parse_tag_line(std::string_view line) {
    line = trim_ws(line);
    if (line.empty()) return std::nullopt;
    std::string_view f[6];
    std::size_t count = 0;
    bool more = true;
    while (more && count < 6) f[count++] = refs::next_field(line, '\0', more);
    auto name = trim_ws(f[0]);
    if (name.empty()) return std::nullopt;
    TagInfo t;
    t.name = std::string(name);
    t.sha = std::string(trim_ws(f[1]));
    t.is_annotated = count >= 3 && trim_ws(f[2]) == "tag";
    if (!t.is_annotated) return t;
    if (count >= 4) {
        auto msg = trim_ws(f[3]);
        if (!msg.empty()) t.message = std::string(msg);
    }
    if (count >= 5) {
        auto tagger = trim_ws(f[4]);
        if (!tagger.empty()) {
            auto email = trim_ws(f[5]);
            while (!email.empty() && (email.front() == '<' || email.front() == '>')) email.remove_prefix(1);
            while (!email.empty() && (email.back() == '<' || email.back() == '>')) email.remove_suffix(1);
            t.tagger = GitIdentity{std::string(tagger), std::string(email)};
        }
    }
    return t;
}

std::vector<TagInfo> parse_tag_list(std::string_view out) {
    std::vector<TagInfo> tags;
    if (trim_ws(out).empty()) return tags;
    refs::for_each_line(out, [&](std::string_view line) {
        if (auto t = parse_tag_line(line)) tags.push_back(std::move(*t));
    });
    return tags;
}

TagCreateArgs build_tag_create_args(std::string_view name_in, const std::optional<std::string>& ref_in,
                                    const std::optional<std::string>& message_in, bool annotated) {
    TagCreateArgs r;
    auto name = trim_ws(name_in);
    if (name.empty()) {
        r.error = invalid_argument_error("tag name must not be empty");
        return r;
    }
    if (auto d = reject_dash_prefixed(name, "Tag name"); !d) {
        r.error = std::move(d).error();
        return r;
    }
    std::string_view message = message_in ? trim_ws(*message_in) : std::string_view{};
    std::string_view ref = ref_in ? trim_ws(*ref_in) : std::string_view{};
    if (!ref.empty()) {
        if (auto d = reject_dash_prefixed(ref, "Ref"); !d) {
            r.error = std::move(d).error();
            return r;
        }
    }
    if (!message.empty()) {
        r.args = {"tag", "-a", std::string(name), "-m", std::string(message)};
    } else if (annotated) {
        r.error = invalid_argument_error("An annotated tag needs a message");
        return r;
    } else {
        r.args = {"tag", std::string(name)};
    }
    if (!ref.empty()) r.args.emplace_back(ref);
    return r;
}

}  // namespace lb
