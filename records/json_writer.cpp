/*
 * Turns calls made in document order into compact JSON text, appended straight to one string. A
 * string goes through a single walk that copies unescaped stretches whole and breaks off only for
 * escapes and malformed UTF-8; that same walk, given a counter instead of a string, yields the
 * literal's size. Commas depend on one flag shared by the calls, with no stack of open containers.
 * Nesting and the pairing of keys with values are therefore the caller's to get right, as nothing
 * here checks them.
 */
#include "records/json_writer.h"

#include "records/json_runs.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "records/large_buffer.h"

namespace lb {

namespace {

// What a string literal would take, written nowhere: the writer's own walk over a text counts it.
struct LiteralSize {
    std::size_t n = 0;
    void push_back(char) { ++n; }
    void append(std::string_view s) { n += s.size(); }
    void append(const char*, std::size_t k) { n += k; }
};

// Writes `s` as a JSON string literal (with quotes) to `out`: one walk for the writer and for the
// size it reports, so the two never disagree.
template <class Out>
void write_json_string(Out& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the pending run of bytes that need no escaping
    std::size_t i = 0;
    while (i < s.size()) {
        // The run comes in whole blocks of eight, so it can stop before plain bytes: in ten
        // letters and a newline it skips 8, the branch below steps over the last two, and the
        // newline is then escaped.
        i += plain_json_run(s.data() + i, s.size() - i);
        if (i >= s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const auto step = utf8_step(s, i);
            if (step.valid) {
                i += step.length;
                continue;
            }
            out.append(s.substr(run, i - run));
            out.append(kUtf8Replacement);
            // The pending run restarts after the malformed bytes, so they are replaced and not
            // copied as well.
            run = i += step.length;
            continue;
        }
        out.append(s.substr(run, i - run));
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default: {
                const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(esc, 6);
            }
        }
        run = ++i;
    }
    out.append(s.substr(run));
    out.push_back('"');
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    write_json_string(out, s);
}

std::size_t json_string_size(std::string_view s) {
    LiteralSize size;
    write_json_string(size, s);
    return size.n;
}

// Called before a key or a value; the flag is left set, so whatever follows at the same level gets
// a comma.
void JsonWriter::sep() {
    if (need_comma_) out_.push_back(',');
    need_comma_ = true;
}

JsonWriter& JsonWriter::begin_object() {
    sep();
    out_.push_back('{');
    need_comma_ = false;
    return *this;
}
JsonWriter& JsonWriter::end_object() {
    out_.push_back('}');
    // The closed object is itself an element of its parent, so a comma is due next even if it was
    // empty.
    need_comma_ = true;
    return *this;
}
JsonWriter& JsonWriter::begin_array() {
    sep();
    out_.push_back('[');
    need_comma_ = false;
    return *this;
}
JsonWriter& JsonWriter::end_array() {
    out_.push_back(']');
    need_comma_ = true;
    return *this;
}
JsonWriter& JsonWriter::key(std::string_view k) {
    sep();
    append_json_string(out_, k);
    out_.push_back(':');
    // Keeps the value's own sep() from putting a comma after the colon.
    need_comma_ = false;
    return *this;
}
JsonWriter& JsonWriter::value(std::string_view s) {
    sep();
    append_json_string(out_, s);
    return *this;
}
JsonWriter& JsonWriter::value(bool b) {
    sep();
    out_.append(b ? "true" : "false");
    return *this;
}
JsonWriter& JsonWriter::value(std::int64_t n) {
    sep();
    // The longest 64-bit integers take 20 characters, sign included, so the conversion cannot run
    // out of room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
    return *this;
}
JsonWriter& JsonWriter::value(std::uint64_t n) {
    sep();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
    return *this;
}
JsonWriter& JsonWriter::value(double d) {
    // Tested before sep(), since null() calls it too and a second call would write a second comma.
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(d)) return null();
    sep();
    char buf[32];
    // Gives the shortest text that reads back as the same double, so 5.0 is written as 5.
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    out_.append(buf, r.ptr);
    return *this;
}
JsonWriter& JsonWriter::null() {
    sep();
    out_.append("null");
    return *this;
}
// The text is copied unchecked, so it must be exactly one complete value.
JsonWriter& JsonWriter::raw(std::string_view json) {
    sep();
    out_.append(json);
    return *this;
}
JsonWriter& JsonWriter::field(std::string_view k, const std::vector<std::string>& v) {
    key(k);
    begin_array();
    for (const auto& s : v) value(s);
    return end_array();
}

void JsonWriter::reserve_streamed(std::size_t more, std::size_t bound) {
    // The qualifier is needed: the member's name hides the free function.
    lb::reserve_streamed(out_, more, bound);
}

}  // namespace lb
