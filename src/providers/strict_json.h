#pragma once
// A one-pass reader of hosting-service answers straight into records, with the decoding rules of
// the requests: unknown keys are scanned and dropped, a repeated known key or a missing required one
// fails, every record also reads in its array form (its fields in declared order). The first failure
// ends the decoding with its reason.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"

namespace lb::strict_json {

struct Failure {
    std::string reason;
};

class Reader {
  public:
    explicit Reader(std::string_view text) : s_(text) {}

    void ws();
    // The next non-blank character, or 0 at the end.
    char peek();
    bool at_end() { return peek() == 0; }
    [[noreturn]] void fail(std::string reason) const { throw Failure{std::move(reason)}; }
    // Fails with "invalid type: {what stands here}, expected {expected}".
    [[noreturn]] void invalid_type(std::string_view expected);

    std::string read_string();
    bool read_bool(std::string_view expected = "a boolean");
    std::uint64_t read_u64();
    bool read_null();  // consumes a null and says so; anything else stays
    void skip_value();
    void expect(char c, std::string_view reason);
    // After an element of an array: true when another follows, false at "]" (consumed).
    bool array_next();
    // Inside an object after "{" or a value: the next key, or none at "}" (consumed).
    std::optional<std::string> next_key(bool first);
    void end();  // only blanks may follow

  private:
    std::string describe_here();
    void skip_number();
    std::string_view s_;
    std::size_t i_ = 0;
    int depth_ = 0;
};

enum class Kind : std::uint8_t {
    Required,   // absent fails; in the array form its element must be there
    Optional,   // absent or null gives none; in the array form its element must be there
    Defaulted,  // absent gives the default; in the array form it may be left out at the end
};

template <class R>
struct Field {
    std::string_view key;
    Kind kind;
    void (*read)(Reader&, R&);
};

template <class R>
struct Spec {
    std::string_view name;  // "GhRepo"
    std::span<const Field<R>> fields;
};

inline std::string struct_with(std::string_view name, std::size_t n) {
    return "struct " + std::string(name) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

template <class R>
void read_record(Reader& rd, R& out, const Spec<R>& spec) {
    char c = rd.peek();
    if (c == '{') {
        rd.expect('{', "");
        std::uint64_t seen = 0;
        bool first = true;
        while (auto key = rd.next_key(first)) {
            first = false;
            std::size_t i = 0;
            while (i < spec.fields.size() && spec.fields[i].key != *key) ++i;
            if (i == spec.fields.size()) {
                rd.skip_value();
                continue;
            }
            if (seen & (1ull << i)) rd.fail("duplicate field `" + *key + "`");
            seen |= 1ull << i;
            spec.fields[i].read(rd, out);
        }
        for (std::size_t i = 0; i < spec.fields.size(); ++i)
            if (!(seen & (1ull << i)) && spec.fields[i].kind == Kind::Required)
                rd.fail("missing field `" + std::string(spec.fields[i].key) + "`");
        return;
    }
    if (c == '[') {
        rd.expect('[', "");
        bool more = rd.peek() != ']';
        if (!more) rd.expect(']', "");
        for (std::size_t k = 0; k < spec.fields.size(); ++k) {
            if (!more) {
                if (spec.fields[k].kind == Kind::Defaulted) return;
                rd.fail("invalid length " + std::to_string(k) + ", expected " +
                        struct_with(spec.name, spec.fields.size()));
            }
            spec.fields[k].read(rd, out);
            more = rd.array_next();
        }
        if (more) rd.fail("trailing characters");
        return;
    }
    rd.invalid_type("struct " + std::string(spec.name));
}

// A JSON array of records.
template <class R>
void read_list(Reader& rd, std::vector<R>& out, const Spec<R>& spec) {
    if (rd.peek() != '[') rd.invalid_type("a sequence");
    rd.expect('[', "");
    if (rd.peek() == ']') {
        rd.expect(']', "");
        return;
    }
    do {
        read_record(rd, out.emplace_back(), spec);
    } while (rd.array_next());
}

// Decodes a whole body with `f(reader)`; the reason of the first failure on failure.
template <class T, class F>
Expected<T, std::string> decode_body(std::string_view body, F&& f) {
    try {
        Reader rd(body);
        T out{};
        f(rd, out);
        rd.end();
        return out;
    } catch (const Failure& e) {
        return e.reason;
    }
}

}  // namespace lb::strict_json
