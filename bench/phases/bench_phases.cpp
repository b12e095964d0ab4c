// Where the time of a large command goes: the Git run, the parse and the encoding, each timed on
// its own on a real repository (the bench fixtures). Usage: bench_phases diff|status <repo> [reps]
// Prints the median of each phase; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/answers_diff.h"
#include "records/json_writer.h"
#include "src/git/diff/diff_commands.h"
#include "src/git/diff/unified_diff.h"
#include "src/git/process/spawn.h"
#include "src/git/repo/status_parse.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The two vectors go together by index, and times grows as samples come in. Every name needs at
// least one sample before print(), which reads the middle element without checking for an empty
// list.
struct Phases {
    std::vector<std::string> names;
    std::vector<std::vector<double>> times;
    void add(std::size_t i, double ms) {
        if (times.size() <= i) times.resize(i + 1);
        times[i].push_back(ms);
    }
    void print() {
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Sorts a copy, so the samples stay in the order they were taken. Five samples give
            // index 2 as the median, and four give index 2 as well, the upper middle.
            auto v = times[i];
            std::sort(v.begin(), v.end());
            std::printf("  %-28s %9.1f ms (median of %zu)\n", names[i].c_str(), v[v.size() / 2], v.size());
        }
    }
};

int bench_diff(const std::string& repo, int reps) {
    auto args = lb::fixed_diff_args().argv();
    args.insert(args.end(), {"--find-renames", "--unified=3"});
    Phases p{
        {"git run (spawn_git)", "parse_unified_diff", "encode answer", "total", "streamed (git_diff's way)"},
        {}};
    std::size_t out_bytes = 0, answer_bytes = 0;
    for (int r = 0; r < reps; ++r) {
        auto t0 = Clock::now();
        lb::GitRunOptions o = lb::default_git_options();
        // Exit status 1 is accepted too, as Git can use it to say that differences were found.
        o.accept_exit_codes = {0, 1};
        auto run = lb::spawn_git(repo, args, o);
        if (!run) {
            std::fprintf(stderr, "git diff failed: %s\n", run.error().message.c_str());
            return 1;
        }
        p.add(0, ms_since(t0));
        auto t1 = Clock::now();
        // The id here and the one in the streamed answer must be the same text, since the two
        // answers are compared byte for byte.
        lb::DiffResponse resp{"id", lb::parse_unified_diff(run->out)};
        p.add(1, ms_since(t1));
        auto t2 = Clock::now();
        std::string answer = lb::encode(resp);
        p.add(2, ms_since(t2));
        // Measured from t0 and not summed, so the small steps between the phases count as well.
        p.add(3, ms_since(t0));
        out_bytes = run->out.size();
        answer_bytes = answer.size();

        // The second way starts Git again and turns each piece of output into answer text as it
        // arrives, so its time compares with the total above and not with a single phase.
        auto t3 = Clock::now();
        std::string streamed;
        lb::diff_json::append_response_open(streamed, "id");
        lb::DiffStreamWriter writer(streamed);
        o.on_stdout = [&writer](std::string_view piece) { writer.feed(piece); };
        auto s = lb::spawn_git(repo, args, o);
        // The callback refers to the writer, which is destroyed before the options are, so it is
        // dropped as soon as the run is over.
        o.on_stdout = nullptr;
        // The order matters: the writer must be finished after the last piece and before the
        // closing text is appended to the same string.
        writer.finish();
        lb::diff_json::append_response_close(streamed);
        p.add(4, ms_since(t3));
        // Compared after the time is taken, so the check costs the phase nothing. A difference is
        // reported, but the run goes on.
        if (!s || streamed != answer) std::fprintf(stderr, "streamed answer differs\n");
    }
    std::printf("diff: output %.2f MB, answer %.2f MB\n", out_bytes / 1e6, answer_bytes / 1e6);
    p.print();
    return 0;
}

int bench_status(const std::string& repo, int reps) {
    const std::vector<std::string> args = {"status",   "--porcelain=v2",    "-z",
                                           "--branch", "--no-ahead-behind", "--untracked-files=all"};
    Phases p{{"git run (spawn_git)", "write answer", "total", "read pieces (git_status's way)",
              "write its answer", "streamed total"},
             {}};
    std::size_t out_bytes = 0, answer_bytes = 0;
    for (int r = 0; r < reps; ++r) {
        auto t0 = Clock::now();
        auto run = lb::spawn_git(repo, args, lb::default_git_options());
        if (!run) {
            std::fprintf(stderr, "git status failed: %s\n", run.error().message.c_str());
            return 1;
        }
        p.add(0, ms_since(t0));
        auto t1 = Clock::now();
        // Sizing the buffer reads the output once before the writing does, and both belong to this
        // phase.
        lb::JsonWriter w(lb::status_files_json_size(run->out));
        lb::write_status_files(w, run->out);
        std::string answer = w.take();
        p.add(1, ms_since(t1));
        p.add(2, ms_since(t0));
        out_bytes = run->out.size();
        answer_bytes = answer.size();

        // The same output fed in the runner's pieces, then the answer written from the kept entries.
        auto t3 = Clock::now();
        lb::StatusStreamReader reader;
        // The cuts ignore where entries end, so the reader has to carry a split entry over to the
        // next piece. The last piece is simply shorter: 600,000 bytes are fed as 262,144, 262,144
        // and 75,712.
        for (std::size_t at = 0; at < run->out.size(); at += 256 * 1024)
            reader.feed(std::string_view(run->out).substr(at, 256 * 1024));
        reader.finish();
        p.add(3, ms_since(t3));
        auto t4 = Clock::now();
        // The size can be asked for only now, when finish() has closed the last entry.
        lb::JsonWriter w2(reader.files_json_size());
        reader.write_files(w2);
        if (w2.take() != answer) std::fprintf(stderr, "streamed status differs\n");
        p.add(4, ms_since(t4));

        // The whole path with a Git run of its own: reading happens while Git is still writing,
        // and the time includes the run, the reading and the answer. The reader is declared before
        // the options, so it outlives the callback that refers to it.
        auto t5 = Clock::now();
        lb::StatusStreamReader live;
        lb::GitRunOptions o = lb::default_git_options();
        o.on_stdout = [&live](std::string_view piece) { live.feed(piece); };
        auto s = lb::spawn_git(repo, args, o);
        live.finish();
        lb::JsonWriter w3(live.files_json_size());
        live.write_files(w3);
        p.add(5, ms_since(t5));
    }
    std::printf("status: output %.2f MB, entries %.2f MB\n", out_bytes / 1e6, answer_bytes / 1e6);
    p.print();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s diff|status <repo> [reps]\n", argv[0]);
        return 2;
    }
    const std::string what = argv[1];
    // At least one repetition is forced, because the medians need a sample. "0" or a word gives 1,
    // and no argument gives 5.
    const int reps = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    if (what == "diff") return bench_diff(argv[2], reps);
    if (what == "status") return bench_status(argv[2], reps);
    std::fprintf(stderr, "unknown phase set: %s\n", what.c_str());
    return 2;
}
