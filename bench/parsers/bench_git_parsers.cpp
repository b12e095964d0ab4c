// Throughput of the shared parsers on synthetic Git output of 100k entries: the commit log, the
// stash list and the working-tree status, each parsed and written as the answer's JSON.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "records/answers_commit.h"
#include "records/json_writer.h"
#include "src/git/repo/status_parse.h"
#include "src/git/process/parsers.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kEntries = 100'000;
constexpr int kReps = 5;

// Gives the same digits for the same n, so one record can name another's id. The product wraps at
// 32 bits and each digit is a four-bit window one bit further along. The shift stays at 27 or
// less, so the digits repeat after 28. For n = 1 the product is 0x9E3779B1 and the text starts
// with "18c".
std::string hex40(unsigned n) {
    char buf[41];
    for (int i = 0; i < 40; ++i) buf[i] = "0123456789abcdef"[(n * 2654435761u >> (i % 28)) & 15];
    buf[40] = 0;
    return buf;
}

// Each record is eleven fields, each closed by a NUL, with nothing extra between records. An empty
// field must still write its NUL, or all the fields after it would shift.
std::string synthetic_log() {
    std::string out;
    out.reserve(kEntries * 260);
    for (unsigned i = 0; i < kEntries; ++i) {
        const auto sha = hex40(i);
        out += sha;
        out += '\0';
        out += sha.substr(0, 7);
        out += '\0';
        out += "Fix the frobnicator for case " + std::to_string(i) + " (überall)";
        out += '\0';
        if (i % 3 == 0) out += "Longer explanation of the change.\n\nSigned-off-by: Dev <dev@example.com>\n";
        out += '\0';
        // The length is given because the literal holds NULs, at which a plain C string would end.
        // It is 12 + 1 + 15 + 1 + 12 + 1 + 15 = 57 bytes, as É and ï take two bytes each in UTF-8.
        out += std::string_view("Dev Éloïse\0dev@example.com\0Dev Éloïse\0dev@example.com", 57);
        out += '\0';
        out += hex40(i + 1);
        // Every tenth commit is a merge: a second parent in the same field, parted by a space.
        if (i % 10 == 0) out += " " + hex40(i + 7);
        out += '\0';
        out += std::to_string(1'600'000'000 + i * 60);
        out += '\0';
        if (i == 0) out += "HEAD -> main, origin/main, origin/HEAD";
        // Entry 0 already has refs, so its tag needs the comma first and the field ends in ", tag:
        // v0". Entry 1000 has just "tag: v1000".
        if (i % 1000 == 0) out += (i ? "" : ", ") + std::string("tag: v") + std::to_string(i);
        out += '\0';
    }
    return out;
}

std::string synthetic_stash() {
    std::string out;
    for (unsigned i = 0; i < kEntries; ++i) {
        out += "stash@{" + std::to_string(i) + "}";
        out += '\0';
        out += (i % 2 ? "WIP on main: abc1234 message " : "On feature/x: saved work ") + std::to_string(i);
        out += '\0';
        out += hex40(i);
        out += '\0';
        out += std::to_string(1'600'000'000 + i);
        out += '\0';
    }
    return out;
}

// After two header records the entries repeat in tens: one rename, one untracked file, one
// conflict and seven ordinary changes.
std::string synthetic_status() {
    std::string out = "# branch.oid " + hex40(1) + '\0' + "# branch.head main" + '\0';
    const std::string mode = "100644 100644 100644 ";
    for (unsigned i = 0; i < kEntries; ++i) {
        // The space and the two-byte letter are deliberate input for the parser: a path runs to
        // the NUL and cannot be cut at a space.
        const std::string path =
            "src/module " + std::to_string(i / 100) + "/fïle_" + std::to_string(i) + ".cpp";
        switch (i % 10) {
            case 0:
                // The rename is the one kind that spans two NUL-terminated strings, the new path
                // and then the old one.
                out += "2 R. N... " + mode + hex40(i) + " " + hex40(i + 1) + " R100 " + path + '\0' + path +
                       ".old" + '\0';
                break;
            case 1:
                out += "? " + path + '\0';
                break;
            case 2:
                out += "u UU N... 100644 100644 100644 100644 " + hex40(i) + " " + hex40(i + 1) + " " +
                       hex40(i + 2) + " " + path + '\0';
                break;
            default:
                out += "1 .M N... " + mode + hex40(i) + " " + hex40(i) + " " + path + '\0';
                break;
        }
    }
    return out;
}

// Keeps the fastest of the repetitions, the one least disturbed by other load. The large starting
// value is replaced by the first run.
template <class F>
double best_seconds(F&& f) {
    double best = 1e9;
    for (int r = 0; r < kReps; ++r) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

// Megabytes are decimal here: 20,000,000 bytes in 0.01 s print as 10.0 ms and 2000.0 MB/s.
void report(const char* what, std::size_t bytes, std::size_t items, double secs) {
    std::printf("%-34s %8.1f ms  %8.1f MB/s  %10.0f entries/s\n", what, secs * 1e3, bytes / secs / 1e6,
                items / secs);
}

}  // namespace

int main() {
    using namespace lb;
    std::printf("parsers over %d synthetic entries (best of %d)\n", kEntries, kReps);

    const auto log = synthetic_log();
    std::size_t n = 0;
    report("log: parse_log_records", log.size(), kEntries,
           best_seconds([&] { n = parse_log_records(log, {}).size(); }));
    // Parsed once more outside the timing, so that the next case measures the writing alone. Its
    // MB/s still refer to the size of the log text, not of the JSON.
    const auto commits = parse_log_records(log, {});
    std::size_t json_bytes = 0;
    report("log: write CommitInfo JSON", log.size(), commits.size(), best_seconds([&] {
               JsonWriter w(log.size() * 2);
               w.begin_array();
               for (const auto& c : commits) write_json(w, c);
               w.end_array();
               json_bytes = w.str().size();
           }));

    const auto stash = synthetic_stash();
    report("stash: parse_stash_records", stash.size(), kEntries,
           best_seconds([&] { n += parse_stash_records(stash).size(); }));

    const auto status = synthetic_status();
    std::size_t files = 0;
    report("status: parse_status_porcelain", status.size(), kEntries,
           best_seconds([&] { files = parse_status_porcelain(status).files.size(); }));
    // This writer takes the raw status text, so its time covers reading the entries as well as
    // sizing and writing the answer.
    report("status: write_status_files", status.size(), kEntries, best_seconds([&] {
               JsonWriter w(status_files_json_size(status));
               write_status_files(w, status);
               json_bytes += w.str().size();
           }));
    // Printing the totals gives the measured work a visible use. The term n * 0 leaves the figure
    // as it is.
    std::printf("(%zu commits, %zu status entries, %zu JSON bytes)\n", commits.size(), files,
                json_bytes + n * 0);
    return 0;
}
