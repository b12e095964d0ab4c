#include "records/json_reader.h"

#include "records/json_runs.h"
#include "records/large_buffer.h"
#include "records/utf8.h"

#include <cstring>
#include <nlohmann/json.hpp>


namespace lb {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

unsigned hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return 16;
}

bool between(unsigned char c, unsigned lo, unsigned hi) {
    return c >= lo && c <= hi;
}

class Reader {
  public:
    Reader(std::string_view t, std::size_t max_depth) : t_(t), max_depth_(max_depth) {}
    // Reading a text whose memory its longest string may take over (finish).
    Reader(std::string& owned, std::size_t max_depth) : t_(owned), max_depth_(max_depth), owned_(&owned) {}

    bool document(nlohmann::json* out, JsonReading& r, bool want_members) {
        if (t_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
        space();
        members_ = want_members ? &r.members : nullptr;
        r.object = i_ < t_.size() && t_[i_] == '{';
        if (!value(0, out)) return failed();
        space();
        if (i_ != t_.size()) return failed();
        return true;
    }
    void take_any_number() { any_number_ = true; }
    bool too_deep() const { return too_deep_; }
    JsonFault fault() const { return fault_; }
    std::size_t fault_at() const { return fault_at_; }

    // After a document was read: the string decoded where it lies in the text gets the text's
    // memory, cut down to its bytes (a move of them to the front, no second copy).
    void finish() {
        if (!held_) return;
        std::string& text = *owned_;
        text.resize(held_at_ + held_size_);
        text.erase(0, held_at_);
        *held_ = std::move(text);
        held_ = nullptr;
    }

  private:
    // The first fault found is the one told; the readers of the values inside set theirs first.
    bool fail(JsonFault f, std::size_t at) {
        if (fault_ == JsonFault::none) {
            fault_ = f;
            fault_at_ = at;
        }
        return false;
    }

    // A reading that stopped where i_ stands, for a reason no reader below has told.
    bool failed() {
        if (i_ >= t_.size()) return fail(JsonFault::end, t_.size());
        const auto c = static_cast<unsigned char>(t_[i_]);
        if (c >= 0x80) {
            const auto at = i_;
            const bool well_formed = utf8(c);
            i_ = at;
            if (!well_formed) return fail(JsonFault::utf8, at);
        }
        return fail(JsonFault::syntax, i_);
    }

    void space() {
        while (i_ < t_.size() && is_space(t_[i_])) ++i_;
    }

    // One value at i_, built into `out` when there is one.
    bool value(std::size_t depth, nlohmann::json* out) {
        if (i_ >= t_.size()) return false;
        switch (t_[i_]) {
            case '{':
                return object(depth + 1, out);
            case '[':
                return array(depth + 1, out);
            case '"':
                return out ? string_value(*out) : string(nullptr);
            case 't':
                return literal("true", out, nlohmann::json(true));
            case 'f':
                return literal("false", out, nlohmann::json(false));
            case 'n':
                return literal("null", out, nlohmann::json(nullptr));
            default:
                return number(out);
        }
    }

    bool deeper(std::size_t depth) {
        if (depth <= max_depth_) return true;
        too_deep_ = true;
        return false;
    }

    bool object(std::size_t depth, nlohmann::json* out) {
        if (!deeper(depth)) return false;
        auto* members = depth == 1 ? members_ : nullptr;
        if (out) *out = nlohmann::json::object();
        ++i_;
        space();
        if (i_ < t_.size() && t_[i_] == '}') {
            ++i_;
            return true;
        }
        std::string key;
        for (;;) {
            if (i_ >= t_.size() || t_[i_] != '"') return false;
            key.clear();
            if (!string(out || members ? &key : nullptr)) return false;
            space();
            if (i_ >= t_.size() || t_[i_] != ':') return false;
            ++i_;
            space();
            const auto start = i_;
            // The last of a repeated key wins, as with the JSON reader. The value it replaces may
            // be (or hold) the string decoded in place: that one is copied out first, so that
            // nothing is left pointing at it.
            if (held_ && out && out->contains(key)) let_go();
            if (!value(depth, out ? &(*out)[key] : nullptr)) return false;
            if (members) members->emplace_back(key, t_.substr(start, i_ - start));
            space();
            if (i_ >= t_.size()) return false;
            if (t_[i_] == '}') {
                ++i_;
                return true;
            }
            if (t_[i_] != ',') return false;
            ++i_;
            space();
        }
    }

    bool array(std::size_t depth, nlohmann::json* out) {
        if (!deeper(depth)) return false;
        if (out) *out = nlohmann::json::array();
        ++i_;
        space();
        if (i_ < t_.size() && t_[i_] == ']') {
            ++i_;
            return true;
        }
        for (;;) {
            nlohmann::json* slot = nullptr;
            if (out) slot = &out->emplace_back();
            if (!value(depth, slot)) return false;
            space();
            if (i_ >= t_.size()) return false;
            if (t_[i_] == ']') {
                ++i_;
                return true;
            }
            if (t_[i_] != ',') return false;
            ++i_;
            space();
        }
    }

    bool literal(std::string_view word, nlohmann::json* out, nlohmann::json v) {
        if (t_.substr(i_, word.size()) != word) {
            if (word.starts_with(t_.substr(i_))) return fail(JsonFault::end, t_.size());
            return false;
        }
        i_ += word.size();
        if (out) *out = std::move(v);
        return true;
    }

    bool digits() {
        const auto start = i_;
        while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
        return i_ > start;
    }

    bool number(nlohmann::json* out) {
        const auto start = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        if (i_ >= t_.size()) return false;
        if (t_[i_] == '0') {
            ++i_;
        } else if (!digits()) {
            return false;
        }
        if (i_ < t_.size() && t_[i_] == '.') {
            ++i_;
            if (!digits()) return false;
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (!digits()) return false;
        }
        // Numbers are short: the JSON reader itself chooses integer or floating point, and refuses
        // one past the range of a double (which needs an exponent or many digits).
        const auto token = t_.substr(start, i_ - start);
        const bool in_range = token.find_first_of("eE") == std::string_view::npos && token.size() < 300;
        if (!out && (any_number_ || in_range)) return true;
        auto v = nlohmann::json::parse(token, nullptr, false);
        if (v.is_discarded()) return fail(JsonFault::number_range, start);
        if (out) *out = std::move(v);
        return true;
    }

    // Four hex digits at i_: the code unit, or more than 0xffff when they are not.
    unsigned unit() {
        if (t_.size() - i_ < 4) return 0x10000;
        unsigned cp = 0;
        for (std::size_t d = 0; d < 4; ++d) {
            const unsigned h = hex_digit(t_[i_ + d]);
            if (h > 15) return 0x10000;
            cp = cp * 16 + h;
        }
        i_ += 4;
        return cp;
    }

    // The escape after a backslash at i_ - 1, its bytes written to `out` (room for four); their
    // number, 0 when it is no escape.
    std::size_t escape(char* out) {
        if (i_ >= t_.size()) return 0;
        const char e = t_[i_++];
        char c = 0;
        switch (e) {
            case '"': case '\\': case '/': c = e; break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'u': {
                unsigned cp = unit();
                if (cp > 0xffff || (cp >= 0xdc00 && cp <= 0xdfff)) return 0;
                if (cp >= 0xd800 && cp <= 0xdbff) {
                    // A high surrogate must be followed by a low one.
                    if (t_.substr(i_, 2) != "\\u") return 0;
                    i_ += 2;
                    const unsigned low = unit();
                    if (low < 0xdc00 || low > 0xdfff) return 0;
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                }
                return put_code_point(out, cp);
            }
            default:
                return 0;
        }
        out[0] = c;
        return 1;
    }

    // One multi-byte UTF-8 sequence starting with `c` at i_ (the well-formed sequences of RFC 3629).
    bool utf8(unsigned char c) {
        std::size_t len = 0;
        unsigned lo = 0x80, hi = 0xbf;  // the second byte's range
        if (between(c, 0xc2, 0xdf)) {
            len = 2;
        } else if (c == 0xe0) {
            len = 3, lo = 0xa0;
        } else if (between(c, 0xe1, 0xec) || c == 0xee || c == 0xef) {
            len = 3;
        } else if (c == 0xed) {
            len = 3, hi = 0x9f;
        } else if (c == 0xf0) {
            len = 4, lo = 0x90;
        } else if (between(c, 0xf1, 0xf3)) {
            len = 4;
        } else if (c == 0xf4) {
            len = 4, hi = 0x8f;
        } else {
            return false;
        }
        if (t_.size() - i_ < len) return false;
        if (!between(static_cast<unsigned char>(t_[i_ + 1]), lo, hi)) return false;
        for (std::size_t k = 2; k < len; ++k)
            if (!between(static_cast<unsigned char>(t_[i_ + k]), 0x80, 0xbf)) return false;
        i_ += len;
        return true;
    }

    // A string value at i_ into `out`. The longest long one of a text whose memory the reader may
    // take is decoded where it lies instead, and `out` waits for that memory (finish): a call's
    // argument of many megabytes is then held once, not once as text and once as its value.
    bool string_value(nlohmann::json& out) {
        if (owned_ && t_.size() - i_ > kLongString) {
            const auto raw = closing_quote(i_ + 1) - i_ - 1;
            if (raw > kLongString && raw > held_raw_) {
                let_go();
                const auto at = i_ + 1;
                InPlace sink{owned_->data(), at};
                if (!string_runs(sink)) return false;
                out = std::string();
                held_ = &out.get_ref<std::string&>();  // its place in the tree moves, it does not
                held_at_ = at;
                held_size_ = sink.end - at;
                held_raw_ = raw;
                return true;
            }
        }
        std::string s;
        if (!string(&s)) return false;
        out = std::move(s);
        return true;
    }

    // The string decoded in place takes a copy of its bytes after all (a longer one comes, or the
    // member holding it is replaced).
    void let_go() {
        if (!held_) return;
        held_->assign(t_.data() + held_at_, held_size_);
        held_ = nullptr;
        held_at_ = held_size_ = held_raw_ = 0;
    }

    // A string token at i_ (the opening quote); its characters appended to `out` when there is one,
    // in runs between escapes.
    bool string(std::string* out) {
        if (out && t_.size() - i_ > kLongString) {
            // A long string is copied into room made once, never into a string that grows (and
            // is copied) as its characters come. Its end is found first by its closing quote
            // alone, the first one after an even run of backslashes: a fast scan that checks
            // nothing, which the copying pass does.
            reserve_large(*out, out->size() + (closing_quote(i_ + 1) - i_));
        }
        Append sink{t_, out};
        return string_runs(sink);
    }

    static constexpr std::size_t kLongString = std::size_t{1} << 16;

    // Where the string whose characters start at `from` ends: its closing quote, or the end of the
    // text when it has none.
    std::size_t closing_quote(std::size_t from) const {
        const char* base = t_.data();
        const std::size_t n = t_.size();
        while (from < n) {
            const void* q = std::memchr(base + from, '"', n - from);
            if (!q) return n;
            const auto at = static_cast<std::size_t>(static_cast<const char*>(q) - base);
            std::size_t backslashes = 0;
            while (at - backslashes > from && base[at - backslashes - 1] == '\\') ++backslashes;
            if (backslashes % 2 == 0) return at;
            from = at + 1;
        }
        return n;
    }

    // Where string_runs puts a string's characters: appended to a string (or nowhere)...
    struct Append {
        std::string_view text;
        std::string* out;
        void run(std::size_t from, std::size_t to) {
            if (out) out->append(text.substr(from, to - from));
        }
        void bytes(const char* b, std::size_t n) {
            if (out) out->append(b, n);
        }
    };
    // ... or written over the text itself from the string's start on. The decoded characters never
    // outrun the text read: an escape is longer than its bytes, so `end` stays behind i_ and every
    // byte is read before it is written over.
    struct InPlace {
        char* text;
        std::size_t end;  // the characters so far are text[start, end)
        void run(std::size_t from, std::size_t to) {
            if (from != end) std::memmove(text + end, text + from, to - from);
            end += to - from;
        }
        void bytes(const char* b, std::size_t n) {
            std::memcpy(text + end, b, n);
            end += n;
        }
    };

    // The string at i_ (the opening quote), its characters handed to `sink` in runs between escapes.
    template <class Sink>
    bool string_runs(Sink& sink) {
        ++i_;
        std::size_t run = i_;
        const std::size_t n = t_.size();
        while (i_ < n) {
            i_ += plain_json_run(t_.data() + i_, n - i_);
            if (i_ >= n) break;
            const auto c = static_cast<unsigned char>(t_[i_]);
            if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
                ++i_;
                continue;
            }
            if (c == '"') {
                sink.run(run, i_);
                ++i_;
                return true;
            }
            if (c == '\\') {
                sink.run(run, i_);
                const auto backslash = i_++;
                char bytes[4];
                const auto k = escape(bytes);
                if (k == 0) return fail(JsonFault::syntax, backslash);
                sink.bytes(bytes, k);
                run = i_;
                continue;
            }
            if (c < 0x20 || !utf8(c)) return false;
        }
        return false;
    }

    std::string_view t_;
    std::size_t i_ = 0;
    std::size_t max_depth_;
    bool any_number_ = false;  // numbers checked by their grammar only (nothing is built)
    bool too_deep_ = false;
    JsonFault fault_ = JsonFault::none;
    std::size_t fault_at_ = 0;
    std::vector<std::pair<std::string, std::string_view>>* members_ = nullptr;
    // The string decoded in place (string_value), kept across moves of its tree node, and where its
    // bytes lie in the text.
    std::string* owned_ = nullptr;
    std::string* held_ = nullptr;
    std::size_t held_at_ = 0, held_size_ = 0, held_raw_ = 0;
};

}  // namespace

JsonReading read_json(std::string_view text, std::size_t max_depth, nlohmann::json* out, bool want_members,
                      JsonNumbers numbers) {
    JsonReading r;
    Reader reader(text, max_depth);
    if (!out && numbers == JsonNumbers::any) reader.take_any_number();
    nlohmann::json built;
    r.ok = reader.document(out ? &built : nullptr, r, want_members);
    r.too_deep = !r.ok && reader.too_deep();
    if (!r.ok) {
        r.object = false;
        r.members.clear();
        r.fault = reader.fault();
        r.fault_at = reader.fault_at();
    } else if (out) {
        *out = std::move(built);
    }
    return r;
}

JsonReading read_json(std::string&& text, std::size_t max_depth, nlohmann::json& out) {
    JsonReading r;
    {
        Reader reader(text, max_depth);
        nlohmann::json built;
        r.ok = reader.document(&built, r, false);
        r.too_deep = !r.ok && reader.too_deep();
        if (r.ok) {
            reader.finish();
            out = std::move(built);
        } else {
            r.object = false;
            r.fault = reader.fault();
            r.fault_at = reader.fault_at();
        }
    }
    text.clear();  // read, and on success taken: it is no longer the text it was
    return r;
}

}  // namespace lb
