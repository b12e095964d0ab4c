#pragma once
// Streaming JSON writer for answers and event payloads.
//
// Answers can hold 100k entries (status, log), so records are written straight into one growable
// buffer: no document tree, keys in the order the caller writes them, compact output. Strings are
// written as UTF-8 without escaping anything but '"', '\\' and control characters; invalid UTF-8 is
// replaced by U+FFFD so that the output is always valid JSON text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/large_buffer.h"
#include "records/utf8.h"  // the UTF-8 rules the writer applies

namespace lb {

class JsonWriter {
public:
    JsonWriter() { out_.reserve(128); }
    // A large answer's room asks for huge pages (reserve_large): it is touched once as written.
    explicit JsonWriter(std::size_t reserve) { reserve_large(out_, reserve); }

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();

    // Writes a key inside an object; the next call writes its value.
    JsonWriter& key(std::string_view k);

    JsonWriter& value(std::string_view s);
    JsonWriter& value(const char* s) { return value(std::string_view(s)); }
    JsonWriter& value(const std::string& s) { return value(std::string_view(s)); }
    JsonWriter& value(bool b);
    JsonWriter& value(std::int64_t n);
    JsonWriter& value(std::uint64_t n);
    JsonWriter& value(int n) { return value(static_cast<std::int64_t>(n)); }
    JsonWriter& value(unsigned n) { return value(static_cast<std::uint64_t>(n)); }
    JsonWriter& value(long long n) { return value(static_cast<std::int64_t>(n)); }
    JsonWriter& value(unsigned long long n) { return value(static_cast<std::uint64_t>(n)); }
    JsonWriter& value(double d);
    JsonWriter& null();
    // Inserts already-encoded JSON text as one value (for nesting a record encoded elsewhere).
    JsonWriter& raw(std::string_view json);

    // Writes "k":v; optional values: null when absent.
    template <class T>
    JsonWriter& field(std::string_view k, const T& v) {
        key(k);
        return value(v);
    }
    template <class T>
    JsonWriter& field(std::string_view k, const std::optional<T>& v) {
        key(k);
        return v ? value(*v) : null();
    }
    // Optional value whose key is left out when absent.
    template <class T>
    JsonWriter& field_omit(std::string_view k, const std::optional<T>& v) {
        if (v) field(k, *v);
        return *this;
    }
    JsonWriter& field(std::string_view k, const std::vector<std::string>& v);

    // Room for `more` bytes of an answer written as Git's output is read (reserve_streamed).
    void reserve_streamed(std::size_t more, std::size_t bound);

    const std::string& str() const& { return out_; }
    std::string take() { return std::move(out_); }
    void clear() {
        out_.clear();
        need_comma_ = false;
    }

private:
    void sep();
    std::string out_;
    bool need_comma_ = false;
};

// Appends `s` as a JSON string literal (with quotes) to `out`.
void append_json_string(std::string& out, std::string_view s);
// The size of the literal append_json_string writes for `s`, its quotes included.
std::size_t json_string_size(std::string_view s);

}  // namespace lb
