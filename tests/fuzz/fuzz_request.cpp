// The request decoder as a call reaches it: one JSON line of the headless program, its command
// looked up in the command table, and every argument that command's row states read as its type. A
// record that decodes is written back as JSON (the array form, members in declared order) and must
// decode to the same record again; one that does not gives an error that names its key and its
// command. A line whose "cmd" names a request record instead of a command decodes "req" as that
// record, so that records whose commands are not built yet are fuzzed too.
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records/argument_types.h"
#include "records/decode.h"
#include "records/requests.h"
#include "src/app/command_table.h"
#include "tests/fuzz/fuzz_support.h"

namespace lb::fuzz {
namespace {

using json = nlohmann::json;

template <class T>
struct is_map : std::false_type {};
template <class K, class V>
struct is_map<std::map<K, V>> : std::true_type {};

// A request record back as JSON: the array of its members, in declared order (records/requests.h).
#define LB_DECLARE_RECORD_JSON(R, ...) json record_json(const R& r);
LB_REQUEST_RECORDS(LB_DECLARE_RECORD_JSON)
#undef LB_DECLARE_RECORD_JSON

// A decoded value back as JSON.
template <class T>
json to_json(const T& v) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
        return v;
    } else if constexpr (std::is_enum_v<T>) {
        return to_text(v);
    } else if constexpr (std::is_integral_v<T>) {
        return static_cast<std::uint64_t>(v);
    } else if constexpr (std::is_same_v<T, RawJson>) {
        return json::parse(v.json);
    } else if constexpr (std::is_same_v<T, PathText> || std::is_same_v<T, FreeText>) {
        return v.text;
    } else if constexpr (std::is_same_v<T, PathList>) {
        return v.paths;
    } else if constexpr (is_optional<T>::value) {
        return v ? to_json(*v) : json(nullptr);
    } else if constexpr (is_vector<T>::value) {
        json a = json::array();
        for (const auto& e : v) a.push_back(to_json(e));
        return a;
    } else if constexpr (is_map<T>::value) {
        json o = json::object();
        for (const auto& [k, e] : v) o[k] = to_json(e);
        return o;
    } else {
        return record_json(v);
    }
}

#define F(member, ...) a.push_back(to_json(r.member))
#define K(key, member, ...) a.push_back(to_json(r.member))
#define LB_DEFINE_RECORD_JSON(R, ...) \
    json record_json(const R& r) {    \
        json a = json::array();       \
        (__VA_ARGS__);                \
        return a;                     \
    }
LB_REQUEST_RECORDS(LB_DEFINE_RECORD_JSON)
#undef LB_DEFINE_RECORD_JSON
#undef K
#undef F

template <class R>
void round_trip(std::string_view args, std::string_view command, std::string_view key) {
    R first{};
    if (auto e = decode_argument<R>(args, false, command, key, first)) {
        // A NUL refusal is answered as the command's area answers a refused value: its bare text.
        if (nul_refusal(*e)) return;
        std::string prefix = "invalid args `";
        prefix.append(key).append("` for command `").append(command).append("`: ");
        check(e->rfind(prefix, 0) == 0 && e->size() > prefix.size(),
              "a decoding error names its key and command", *e);
        return;
    }
    // dump() throws on text that is not UTF-8: every decoded text must be.
    const std::string written = to_json(first).dump();
    json again_args = json::object();
    again_args[std::string(key)] = json::parse(written);
    R second{};
    const std::string again = again_args.dump();
    if (auto e = decode_argument<R>(again, false, command, key, second))
        fail("a decoded record written back does not decode", *e + "\n  " + again);
    const std::string rewritten = to_json(second).dump();
    check(rewritten == written, "a decoded record written back decodes to another record",
          written + "\n  " + rewritten);
    // A call that arrived as bytes never decodes.
    R third{};
    check(decode_argument<R>(args, true, command, key, third).has_value(), "a bytes payload decodes");
}

using RoundTrip = void (*)(std::string_view args, std::string_view command, std::string_view key);

// Every type an argument is decoded as, by the name a command row states it with.
struct TypeRow {
    std::string_view name;
    RoundTrip check;
};

#define LB_RECORD_TYPE_ROW(R, ...) {argument_type<R>, &round_trip<R>},
const TypeRow kTypes[] = {
    {argument_type<std::string>, &round_trip<std::string>},
    {argument_type<bool>, &round_trip<bool>},
    {argument_type<std::uint8_t>, &round_trip<std::uint8_t>},
    {argument_type<std::uint32_t>, &round_trip<std::uint32_t>},
    {argument_type<std::uint64_t>, &round_trip<std::uint64_t>},
    {argument_type<std::vector<std::string>>, &round_trip<std::vector<std::string>>},
    {argument_type<RawJson>, &round_trip<RawJson>},
    {argument_type<PathText>, &round_trip<PathText>},
    {argument_type<PathList>, &round_trip<PathList>},
    {argument_type<FreeText>, &round_trip<FreeText>},
    {argument_type<std::optional<std::string>>, &round_trip<std::optional<std::string>>},
    {argument_type<std::optional<bool>>, &round_trip<std::optional<bool>>},
    LB_REQUEST_RECORDS(LB_RECORD_TYPE_ROW)};
#undef LB_RECORD_TYPE_ROW

RoundTrip round_trip_of(std::string_view type) {
    for (const auto& t : kTypes)
        if (t.name == type) return t.check;
    return nullptr;
}

// Every argument a row states must be of a type listed above.
void check_rows_state_known_types() {
    for (const auto& row : all_commands()) {
        for (const auto& a : arguments_of(row)) {
            if (round_trip_of(a.type) == nullptr) {
                std::fprintf(
                    stderr,
                    "tests/fuzz/fuzz_request.cpp: %.*s reads `%.*s` as %.*s, a type with no round trip\n",
                    static_cast<int>(row.name.size()), row.name.data(), static_cast<int>(a.key.size()),
                    a.key.data(), static_cast<int>(a.type.size()), a.type.data());
                std::abort();
            }
        }
    }
}

}  // namespace
}  // namespace lb::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lb::fuzz::check_rows_state_known_types();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    // As the headless program reads a line.
    const auto msg = json::parse(as_text(data, size), nullptr, false);
    if (!msg.is_object()) return 0;
    const auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string()) return 0;
    const std::string& name = cmd->get_ref<const std::string&>();
    std::string args = "{}";
    if (auto it = msg.find("args"); it != msg.end()) args = it->dump();

    if (const auto* entry = lb::find_command(name)) {
        for (const auto& a : lb::arguments_of(*entry)) round_trip_of(a.type)(args, entry->name, a.key);
        return 0;
    }
    // A record's own name: plain types are read under their command's keys only.
    for (const auto& t : kTypes) {
        if (t.name == name && std::isupper(static_cast<unsigned char>(name[0]))) t.check(args, "cmd", "req");
    }
    return 0;
}
