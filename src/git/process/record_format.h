#pragma once
// A machine format of Git's and its reader, made from one table of fields, so that the format text
// and the reading of each field cannot drift apart.
//
//   constexpr FormatField<StashEntry> kStashFields[] = {
//       {"%gd", [](StashEntry& e, std::string_view v, const NoContext&) { ... }},
//       {"%s", [](StashEntry& e, std::string_view v, const NoContext&) { e.message = v; }},
//   };
//   constexpr RecordFormat<StashEntry> kStash{kStashFields};
//   args.option("--format=", kStash.format());          // "%gd%x00%s"
//   kStash.read(out, {}, [&](StashEntry&& e) { ... });
//
// Fields are separated by NUL: "%x00" in log and pretty formats (whose records -z ends with NUL),
// "%00" followed by a record terminator of NUL in reference listings (format(kRefListing)). The
// reader takes the output as one stream of NUL-ended fields, a record every N fields; white space
// before a record's first field (the line break a listing puts after each record) is dropped, and
// records whose fields are all blank are skipped. Git cuts every message and name at NUL, so no
// field text can shift the fields or forge a record.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/git/process/text.h"

namespace lb {

struct NoContext {};

template <class R, class Ctx = NoContext>
struct FormatField {
    std::string_view atom;  // "%H", "%(refname)"
    void (*read)(R& record, std::string_view value, const Ctx& ctx);
};

enum class FormatStyle : bool {
    Pretty,      // log, show, stash list: "%x00" between fields; -z ends each record
    RefListing,  // for-each-ref, branch --format: "%00" after every field, a line per record
};

template <class R, class Ctx = NoContext>
class RecordFormat {
  public:
    template <std::size_t N>
    constexpr RecordFormat(const FormatField<R, Ctx> (&fields)[N]) : fields_(fields, N) {}

    std::size_t field_count() const { return fields_.size(); }

    // The format text of the table.
    std::string format(FormatStyle style = FormatStyle::Pretty) const {
        std::string f;
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (style == FormatStyle::Pretty && i > 0) f += "%x00";
            f += fields_[i].atom;
            if (style == FormatStyle::RefListing) f += "%00";
        }
        return f;
    }

    // One record from its fields (fewer than the table has: the rest read as empty).
    R read_record(std::span<const std::string_view> values, const Ctx& ctx) const {
        R r{};
        for (std::size_t i = 0; i < fields_.size(); ++i)
            fields_[i].read(r, i < values.size() ? values[i] : std::string_view(), ctx);
        return r;
    }

    // Every record of `out`, in order, handed to `emit(R&&)`.
    template <class Emit>
    void read(std::string_view out, const Ctx& ctx, Emit&& emit) const {
        std::vector<std::string_view> f(fields_.size());
        std::size_t n = 0;
        const auto flush = [&] {
            f[0] = trim_unicode(f[0]);
            bool blank = true;
            for (std::size_t i = 0; i < n && blank; ++i) blank = trim_unicode(f[i]).empty();
            if (!blank) emit(read_record(std::span<const std::string_view>(f.data(), n), ctx));
            n = 0;
        };
        std::size_t start = 0;
        while (start < out.size()) {
            auto end = out.find('\0', start);
            if (end == std::string_view::npos) end = out.size();
            f[n++] = out.substr(start, end - start);
            start = end + 1;
            if (n == fields_.size()) flush();
        }
        if (n > 0) flush();
    }

    template <class Out = std::vector<R>>
    Out read_all(std::string_view out, const Ctx& ctx = {}) const {
        Out v;
        read(out, ctx, [&](R&& r) { v.push_back(std::move(r)); });
        return v;
    }

  private:
    std::span<const FormatField<R, Ctx>> fields_;
};

}  // namespace lb
