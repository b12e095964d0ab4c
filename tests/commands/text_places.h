#pragma once
// The paths and names of every command of the table: each text a command takes that is no free
// text, found from its row's arguments and the records' field lists as the decoder's own tables are
// made, so that a command or a field added later is walked too. Tests that send every such text
// something it must not pass (a NUL, white space at an end) walk these.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/argument_types.h"
#include "records/decode.h"
#include "src/app/headless_host.h"
#include "src/base/base64.h"
#include "src/app/command_table.h"
#include "tests/support/request_fields.h"

namespace lb::test {

// One text of one command: the argument it stands in and the fields down to it (none for a plain
// argument).
struct TextPlace {
    const CommandRow* row;
    std::size_t argument;
    std::vector<const FieldInfo*> trail;
    FieldHolds holds;
    TextKind kind;
    std::string where;  // "req.hosts[0].identity_file", for the failure's text
};

// The kind of a plain argument's texts, by the name its row states it with; none for one that
// holds no text or only free text.
inline std::optional<TextKind> plain_text_kind(std::string_view type) {
    if (type == argument_type<std::string> || type == argument_type<std::optional<std::string>> ||
        type == argument_type<std::vector<std::string>>)
        return TextKind::Name;
    if (type == argument_type<PathText> || type == argument_type<PathList>) return TextKind::Path;
    return std::nullopt;
}

inline bool is_plain_type(std::string_view type) {
    for (std::string_view t :
         {argument_type<std::string>, argument_type<std::optional<std::string>>,
          argument_type<std::vector<std::string>>, argument_type<PathText>, argument_type<PathList>,
          argument_type<FreeText>, argument_type<bool>, argument_type<std::optional<bool>>,
          argument_type<std::uint8_t>, argument_type<std::uint32_t>, argument_type<std::uint64_t>,
          argument_type<RawJson>})
        if (t == type) return true;
    return false;
}

inline bool is_list_type(std::string_view type) {
    return type == argument_type<std::vector<std::string>> || type == argument_type<PathList>;
}

// Whether a walk takes free texts too (contents, messages other than a commit's, secrets), or only
// the paths, names and commit messages.
enum class FreeTexts : bool { Skip, Take };

inline void record_places(const CommandRow& row, std::size_t argument, const RecordFields& record,
                          std::vector<const FieldInfo*>& trail, const std::string& where,
                          std::vector<TextPlace>& out, FreeTexts free = FreeTexts::Skip) {
    for (const FieldInfo& f : record.fields) {
        trail.push_back(&f);
        const std::string at = where + "." + std::string(f.key);
        switch (f.holds) {
            case FieldHolds::Text:
            case FieldHolds::TextList:
            case FieldHolds::TextListList:
            case FieldHolds::TextMap:
                if (f.kind != TextKind::Free || free == FreeTexts::Take)
                    out.push_back({&row, argument, trail, f.holds, f.kind, at});
                break;
            case FieldHolds::Record:
                record_places(row, argument, *f.record(), trail, at, out, free);
                break;
            case FieldHolds::RecordList:
                record_places(row, argument, *f.record(), trail, at + "[0]", out, free);
                break;
            case FieldHolds::Other:
                break;
        }
        trail.pop_back();
    }
}

// Every path and name (and commit message) of every command of the table; every free text as well
// with FreeTexts::Take.
inline std::vector<TextPlace> text_places(FreeTexts free = FreeTexts::Skip) {
    std::vector<TextPlace> out;
    for (const CommandRow& row : all_commands()) {
        const auto args = arguments_of(row);
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (const RecordFields* record = record_fields(args[i].type)) {
                std::vector<const FieldInfo*> trail;
                record_places(row, i, *record, trail, std::string(args[i].key), out, free);
            } else if (auto kind = plain_text_kind(args[i].type)) {
                const auto holds = is_list_type(args[i].type) ? FieldHolds::TextList : FieldHolds::Text;
                out.push_back({&row, i, {}, holds, *kind, std::string(args[i].key)});
            } else if (args[i].type == argument_type<FreeText> && free == FreeTexts::Take) {
                out.push_back({&row, i, {}, FieldHolds::Text, TextKind::Free, std::string(args[i].key)});
            } else {
                EXPECT_TRUE(is_plain_type(args[i].type))
                    << row.name << " reads `" << args[i].key << "` as " << args[i].type << ", unknown here";
            }
        }
    }
    return out;
}

// The key of the text at `place`: its field's, or its argument's for a plain argument.
inline std::string_view place_key(const TextPlace& place) {
    return place.trail.empty() ? arguments_of(*place.row)[place.argument].key : place.trail.back()->key;
}

// An answer's text, and the bytes of what it carries in base64: what a walk looks in for a twin's
// name or content.
inline std::string answer_text(const CallResult& r) {
    std::string out = r.value;
    const nlohmann::json a = nlohmann::json::parse(r.value, nullptr, false);
    if (a.is_object() && a.contains("base64") && a["base64"].is_string())
        out += decode_base64(a["base64"].get<std::string>()).value_or("");
    return out;
}

}  // namespace lb::test
