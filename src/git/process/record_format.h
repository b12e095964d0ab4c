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
// reader takes the output as one stream of NUL-ended fields, a record every N fields; the line
// break a listing puts after each record (before the next one's first field) is dropped, and
// records whose fields are all blank are skipped. Git cuts every message and name at NUL, so no
// field text can shift the fields or forge a record.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/json_writer.h"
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
        read_into(out, f, ctx, emit);
    }

    // The same reading of output handed over in pieces as Git writes it (GitCall::on_stdout), each
    // record read as soon as its last field has ended. Only a record cut between two pieces is
    // copied; the raw bytes are taken as text record by record (a NUL never falls inside an
    // ill-formed UTF-8 sequence, so this replaces exactly what replacing the whole output would).
    //
    //   auto stream = kTags.stream({}, [&](TagRow&& r) { ... });
    //   call.on_stdout = [&](std::string_view piece) { stream.feed(piece); };
    //   ... run ...
    //   stream.finish();
    template <class Emit>
    class Stream {
      public:
        Stream(const RecordFormat& format, Ctx ctx, Emit emit)
            : format_(format), ctx_(std::move(ctx)), emit_(std::move(emit)), fields_(format.field_count()) {}

        void feed(std::string_view piece) {
            const std::size_t per_record = format_.field_count();
            while (!piece.empty()) {
                // The end of the record under way: the NUL that ends its last field.
                std::size_t at = 0;
                std::size_t end = std::string_view::npos;
                while (ended_ < per_record) {
                    const auto nul = piece.find('\0', at);
                    if (nul == std::string_view::npos) break;
                    ++ended_;
                    at = nul + 1;
                    if (ended_ == per_record) end = at;
                }
                if (end == std::string_view::npos) {
                    partial_.append(piece);
                    return;
                }
                if (partial_.empty()) {
                    record(piece.substr(0, end));
                } else {
                    partial_.append(piece.substr(0, end));
                    record(partial_);
                    partial_.clear();
                }
                ended_ = 0;
                piece.remove_prefix(end);
            }
        }

        // The text after the last whole record (a line break, or a record cut short).
        void finish() {
            if (!partial_.empty()) record(partial_);
            partial_.clear();
            ended_ = 0;
        }

      private:
        void record(std::string_view rec) {
            if (!is_valid_utf8(rec)) {
                text_ = sanitize_utf8(rec);
                rec = text_;
            }
            format_.read_into(rec, fields_, ctx_, emit_);
        }

        const RecordFormat& format_;
        Ctx ctx_;
        Emit emit_;
        std::vector<std::string_view> fields_;
        std::string partial_;
        std::string text_;
        std::size_t ended_ = 0;  // fields of the record under way that have ended
    };

    template <class Emit>
    Stream<std::decay_t<Emit>> stream(Ctx ctx, Emit&& emit) const {
        return Stream<std::decay_t<Emit>>(*this, std::move(ctx), std::forward<Emit>(emit));
    }

    template <class Out = std::vector<R>>
    Out read_all(std::string_view out, const Ctx& ctx = {}) const {
        Out v;
        read(out, ctx, [&](R&& r) { v.push_back(std::move(r)); });
        return v;
    }

  private:
    // `f` has a place for each field of the table.
    template <class Emit>
    void read_into(std::string_view out, std::vector<std::string_view>& f, const Ctx& ctx, Emit& emit) const {
        std::size_t n = 0;
        const auto flush = [&] {
            // The line break a reference listing puts after each record. No first field begins with
            // ASCII white space (a reference's full name, an id, Git's marks), and one that ends in
            // white space of another kind keeps it.
            while (!f[0].empty() && is_ascii_space(f[0].front())) f[0].remove_prefix(1);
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

    std::span<const FormatField<R, Ctx>> fields_;
};

}  // namespace lb
