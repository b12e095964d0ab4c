// The terminal commands through the dispatcher, on real shells in a temporary repository.
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>
// Under a sanitizer, its allocator holds the memory and knows what is in use.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LB_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LB_SANITIZED_HEAP 1
#endif
#endif
#ifdef LB_SANITIZED_HEAP
#include <sanitizer/allocator_interface.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <thread>

#include "src/pty/pty_manager.h"
#include "src/pty/pty_session.h"
#include "tests/pty/terminal_session.h"

namespace lb::test {
namespace {

const std::string kFull = "PTY input is full: the terminal has not read earlier writes";
const std::string kEnded = "PTY session ended before the input was written";

// Bytes the process has allocated and not freed.
std::int64_t heap_in_use() {
#ifdef LB_SANITIZED_HEAP
    return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const auto m = mallinfo2();
    return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
#endif
}

// The shell's process id, as the shell itself prints it.
int shell_pid(Terminals& t, const std::string& id) {
    EXPECT_TRUE(t.write(id, "echo PID=$$.\n").ok);
    const std::regex pid_line("PID=([0-9]+)\\.\\r\\n");
    std::smatch m;
    std::string out;
    t.pump_until([&] {
        out = t.seen(id).output;
        return std::regex_search(out, m, pid_line);
    });
    if (!std::regex_search(out, m, pid_line)) {
        ADD_FAILURE() << "no pid in: " << out;
        return -1;
    }
    return std::stoi(m[1]);
}

// The processes whose session is `sid`.
std::set<int> session_members(int sid) {
    std::set<int> out;
    DIR* d = opendir("/proc");
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state;
        int ppid, pgrp, session;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) == 4 &&
            session == sid && state != 'Z')
            out.insert(std::atoi(e->d_name));
    }
    closedir(d);
    return out;
}

TEST(PtyCommands, ShellRunsInTheRepositoryAndEndsWithItsExitCode) {
    Terminals t;
    const auto id = t.spawn();
    ASSERT_EQ(id.size(), 40u);
    EXPECT_EQ(id.rfind("pty-", 0), 0u);
    // 40,000 bytes of output, then the exit code.
    ASSERT_TRUE(t.write(id, "pwd; head -c 40000 /dev/zero | tr '\\0' x; echo; exit 7\n").ok);
    ASSERT_TRUE(t.ended(id));
    const auto seen = t.seen(id);
    EXPECT_NE(seen.output.find(t.s.repo.str() + "\r\n"), std::string::npos) << seen.output;
    EXPECT_NE(seen.output.find(std::string(40000, 'x')), std::string::npos);
    EXPECT_GE(seen.chunks.size(), 3u);
    for (auto n : seen.chunks) EXPECT_LE(n, 16384u);
    ASSERT_EQ(seen.exits.size(), 1u);
    EXPECT_EQ(seen.exits[0], 7);
    EXPECT_FALSE(seen.data_after_exit);
    // Its session is gone: it can no longer be written to or ended.
    EXPECT_EQ(t.write(id, "x").value, "unknown PTY session");
}

TEST(PtyCommands, SizeIsTheDefaultOrTheRequestAndFollowsResize) {
    Terminals t;
    const auto plain = t.spawn();
    const auto sized = t.spawn("main", {{"cols", 120}, {"rows", 40}});
    ASSERT_TRUE(t.write(plain, "stty size\n").ok);
    ASSERT_TRUE(t.write(sized, "stty size\n").ok);
    EXPECT_TRUE(t.output_contains(plain, "24 80\r\n"));
    EXPECT_TRUE(t.output_contains(sized, "40 120\r\n"));
    ASSERT_TRUE(t.call("pty_resize", {{"session_id", plain}, {"cols", 500}, {"rows", 300}}).ok);
    ASSERT_TRUE(t.write(plain, "stty size\n").ok);
    EXPECT_TRUE(t.output_contains(plain, "300 500\r\n"));
}

TEST(PtyCommands, RefusedSizesNameTheLargest) {
    Terminals t;
    struct Case {
        nlohmann::json size;
        const char* message;
    };
    const Case cases[] = {
        {{{"cols", 501}, {"rows", 24}}, "invalid PTY size 501x24; max is 500x300"},
        {{{"cols", 1}}, "invalid PTY size 1x24; max is 500x300"},
        {{{"cols", 80}, {"rows", 0}}, "invalid PTY size 80x0; max is 500x300"},
        {{{"rows", 301}}, "invalid PTY size 80x301; max is 500x300"},
    };
    for (const auto& c : cases) {
        auto req = c.size;
        req["repo_id"] = t.s.repo_id;
        EXPECT_EQ(t.call("pty_spawn", req).value, c.message) << c.size;
        auto resize = c.size;
        resize["session_id"] = "pty-none";
        if (!resize.contains("cols")) resize["cols"] = 80;
        if (!resize.contains("rows")) resize["rows"] = 24;
        // The size is checked before the session is looked up.
        EXPECT_EQ(t.call("pty_resize", resize).value, c.message) << c.size;
    }
    // The repository is resolved first.
    auto r = t.call("pty_spawn", {{"repo_id", "nope"}, {"cols", 1}});
    expect_error(r, {"repo_not_found", "unknown repo_id: nope", std::nullopt, "nope"});
}

TEST(PtyCommands, WritesAreStrictBase64OfAtMostOneMebibyte) {
    Terminals t;
    const auto id = t.spawn();
    const std::string mib(1048576, 'a');
    struct Case {
        std::string session;
        std::string data;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {id, "", std::nullopt},
        {id, encode_base64("true\n"), std::nullopt},
        {"pty-none", "YQ", "invalid PTY data encoding"},  // padding is required, also for a missing session
        {id, "YR==", "invalid PTY data encoding"},        // left-over bits must be zero
        {id, "YQ==\n", "invalid PTY data encoding"},
        {"pty-none", encode_base64(mib + "a"), "PTY write exceeds 1 MiB"},
        {"pty-none", encode_base64(mib), "unknown PTY session"},
        {id, encode_base64(mib), std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = t.call("pty_write", {{"session_id", c.session}, {"data_base64", c.data}});
        EXPECT_EQ(r.ok, !c.error) << c.data.substr(0, 16) << ": " << r.value;
        if (c.error) {
            EXPECT_EQ(r.value, *c.error);
        }
    }
}

TEST(PtyCommands, SessionsBelongToTheirWindowAndSixteenAreTheLimit) {
    Terminals t;
    std::vector<std::string> mine;
    for (int i = 0; i < 16; ++i) mine.push_back(t.spawn("main"));
    auto r = t.call("pty_spawn", {{"repo_id", t.s.repo_id}}, "main");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "maximum 16 PTY sessions per window");
    const auto other = t.spawn("other");
    ASSERT_FALSE(other.empty());

    // Another window's session is missing for this one, and stays untouched.
    EXPECT_EQ(t.write(other, "x", "main").value, "unknown PTY session");
    EXPECT_EQ(t.call("pty_resize", {{"session_id", other}, {"cols", 80}, {"rows", 24}}, "main").value,
              "unknown PTY session");
    EXPECT_EQ(t.call("pty_kill", {{"session_id", other}}, "main").value, "unknown PTY session");
    ASSERT_TRUE(t.write(other, "echo still-$((6*7))\n", "other").ok);
    EXPECT_TRUE(t.output_contains(other, "still-42\r\n"));

    // One ended session makes room again; a second kill of it is refused.
    ASSERT_TRUE(t.call("pty_kill", {{"session_id", mine[0]}}).ok);
    EXPECT_EQ(t.call("pty_kill", {{"session_id", mine[0]}}).value, "unknown PTY session");
    EXPECT_FALSE(t.spawn("main").empty());
    ASSERT_TRUE(t.ended(mine[0]));
    EXPECT_EQ(t.seen(mine[0]).exits.size(), 1u);
}

// Refusals that say what is wrong with the value sent: a blank shell is an empty path, refused before
// the repository is looked up; a session id with a NUL names no session (the commands' own answer).
TEST(PtyCommands, ABlankShellAndASessionIdWithANulAreRefusedForWhatTheyAre) {
    Terminals t;
    const auto id = t.spawn();
    ASSERT_FALSE(id.empty());
    for (const std::string shell : {"", "  ", "\t"}) {
        EXPECT_EQ(t.call("pty_spawn", {{"repo_id", t.s.repo_id}, {"shell", shell}}).value,
                  "path must not be empty");
        EXPECT_EQ(t.call("pty_spawn", {{"repo_id", "unknown"}, {"shell", shell}}).value,
                  "path must not be empty");
    }
    const std::string with_nul = id + std::string(1, '\0');
    const struct {
        const char* cmd;
        nlohmann::json req;
    } cases[] = {
        {"pty_write", {{"session_id", with_nul}, {"data_base64", "eA=="}}},
        {"pty_resize", {{"session_id", with_nul}, {"cols", 80}, {"rows", 24}}},
        {"pty_kill", {{"session_id", with_nul}}},
    };
    for (const auto& c : cases) EXPECT_EQ(t.call(c.cmd, c.req).value, "unknown PTY session") << c.cmd;
    // The session the text before the NUL names is untouched.
    ASSERT_TRUE(t.write(id, "echo alive-$((6*7))\n").ok);
    EXPECT_TRUE(t.output_contains(id, "alive-42\r\n"));
}

// Spawns sent together in one window run side by side on the workers: still no more than sixteen
// sessions come of them, and another window keeps its own sixteen. Spawns that failed earlier hold
// no place.
TEST(PtyCommands, SpawnsSentTogetherMakeNoMoreThanSixteenSessions) {
    Terminals t;
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(t.call("pty_spawn", {{"repo_id", t.s.repo_id}, {"shell", "/no/such/shell"}}).value,
                  "requested shell is not available");
    std::vector<std::optional<CallResult>> answers(24);
    const std::string args = nlohmann::json{{"req", {{"repo_id", t.s.repo_id}}}}.dump();
    for (auto& a : answers)
        t.s.host.submit("pty_spawn", args, "main", [&a](CallResult r) { a = std::move(r); });
    ASSERT_TRUE(t.pump_until([&] {
        return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); });
    }));
    std::size_t made = 0, refused = 0;
    for (const auto& a : answers) {
        made += a->ok;
        refused += !a->ok && a->value == "maximum 16 PTY sessions per window";
    }
    EXPECT_EQ(made, 16u);
    EXPECT_EQ(refused, 8u);
    EXPECT_EQ(t.s.host.app().state<PtyManager>().size(), 16u);
    EXPECT_EQ(t.call("pty_spawn", {{"repo_id", t.s.repo_id}}, "main").value,
              "maximum 16 PTY sessions per window");
    EXPECT_FALSE(t.spawn("other").empty());
}

// A spawn refused for its shell holds no place, also while it runs beside spawns that start one:
// sixteen plain spawns sent among many whose shell does not exist all start, rounds after rounds.
TEST(PtyCommands, SpawnsRefusedForTheirShellHoldNoPlace) {
    Terminals t;
    const std::string plain = nlohmann::json{{"req", {{"repo_id", t.s.repo_id}}}}.dump();
    const std::string missing =
        nlohmann::json{{"req", {{"repo_id", t.s.repo_id}, {"shell", "/no/such/shell"}}}}.dump();
    auto& manager = t.s.host.app().state<PtyManager>();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Each plain spawn among three that are refused, and refused ones keep coming after.
        std::vector<std::optional<CallResult>> answers(16 * 4 + 32);
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const bool is_plain = i < 64 && i % 4 == 1;
            t.s.host.submit("pty_spawn", is_plain ? plain : missing, "main",
                            [&a = answers[i]](CallResult r) { a = std::move(r); });
        }
        ASSERT_TRUE(t.pump_until([&] {
            return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); });
        }));
        std::vector<std::string> sessions;
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const auto& a = *answers[i];
            if (i < 64 && i % 4 == 1) {
                EXPECT_TRUE(a.ok) << i << ": " << a.value;
                if (a.ok) sessions.push_back(nlohmann::json::parse(a.value)["session_id"]);
            } else {
                // Refused for its shell, or by the count once the sixteen are there (checked first).
                EXPECT_TRUE(a.value == "requested shell is not available" ||
                            a.value == "maximum 16 PTY sessions per window")
                    << i << ": " << a.value;
            }
        }
        EXPECT_EQ(manager.size(), 16u);
        for (const auto& id : sessions) EXPECT_TRUE(t.call("pty_kill", {{"session_id", id}}).ok);
        for (const auto& id : sessions) ASSERT_TRUE(t.ended(id));
    }
}

TEST(PtyCommands, KillEndsTheWholeSession) {
    struct Case {
        const char* name;
        const char* setup;
    };
    const Case cases[] = {
        {"background job", "sleep 1000 &\n"},
        {"hang-up ignored", "trap '' HUP; sleep 1000 &\n"},
        {"child of its own session group", "sh -c 'trap \"\" HUP; sleep 1000' &\n"},
    };
    Terminals t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = t.spawn();
        const int pid = shell_pid(t, id);
        ASSERT_GT(pid, 0);
        // The marker is computed, so that the terminal's echo of the typed line does not match it.
        ASSERT_TRUE(t.write(id, std::string(c.setup) + "echo set-up-$((6*7))\n").ok);
        ASSERT_TRUE(t.output_contains(id, "set-up-42\r\n"));
        ASSERT_GE(session_members(pid).size(), 2u);
        ASSERT_TRUE(t.call("pty_kill", {{"session_id", id}}).ok);
        ASSERT_TRUE(t.ended(id));
        EXPECT_EQ(t.seen(id).exits.size(), 1u);
        // A killed process leaves /proc only once the kernel has torn it down, which a loaded
        // machine can take a moment after the signal.
        bool gone = false;
        for (int i = 0; i < 200 && !gone; ++i) {
            gone = session_members(pid).empty();
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(gone);
    }
}

TEST(PtyCommands, AShellThatReadsNothingHoldsUpNoKillAndNoOtherWindow) {
    Terminals t;
    const auto stuck = t.spawn("splashscreen");
    const auto also = t.spawn("splashscreen");
    const auto kept = t.spawn("main");
    // The shells run a program that never reads; a mebibyte of input overfills the terminal, and
    // its write waits until the session ends.
    ASSERT_TRUE(t.run_raw(stuck, "sleep 1000", "splashscreen"));
    ASSERT_TRUE(t.run_raw(also, "sleep 1000", "splashscreen"));
    const std::string mib(1048576, 'y');
    const auto to_stuck = t.send_write(stuck, mib, {}, "splashscreen");
    const auto to_also = t.send_write(also, mib, {}, "splashscreen");
    EXPECT_TRUE(t.call("pty_kill", {{"session_id", stuck}}, "splashscreen").ok);
    ASSERT_TRUE(t.ended(stuck));
    ASSERT_TRUE(t.pump_until([&] { return to_stuck->answer.has_value(); }));
    EXPECT_EQ(to_stuck->answer->value, kEnded);

    // Destroying a window ends its sessions only.
    t.s.host.shell().request_close("splashscreen");
    ASSERT_TRUE(t.ended(also));
    ASSERT_TRUE(t.pump_until([&] { return to_also->answer.has_value(); }));
    EXPECT_EQ(to_also->answer->value, kEnded);
    ASSERT_TRUE(t.write(kept, "echo alive-$((6*7))\n").ok);
    EXPECT_TRUE(t.output_contains(kept, "alive-42\r\n"));
    EXPECT_TRUE(t.seen(kept).exits.empty());
}

// Input that a shell does not read waits, and what waits is bounded per session in bytes and in
// writes: past the bound a write is refused at once. The write the terminal has begun to take counts
// whole until it has taken all of it: the program reads a byte of the first write and then nothing,
// and only then do the others come. The waiting writes hold up no other session and are answered
// when their session is killed.
TEST(PtyCommands, InputThatAShellDoesNotReadWaitsWithinABound) {
    const std::string mib(1048576, 'y');
    struct Case {
        const char* name;
        std::vector<std::string_view> writes;
        std::size_t waiting;
    };
    std::vector<std::string_view> small(kMaxWaitingWrites + 20, "z");
    small.insert(small.begin(), mib);
    const Case cases[] = {
        {"mebibytes", std::vector<std::string_view>(16, mib), kMaxWaitingInputBytes / mib.size()},
        {"single bytes behind a mebibyte", small, kMaxWaitingWrites},
    };
    Terminals t;
    const auto other = t.spawn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stuck = t.spawn();
        ASSERT_TRUE(t.run_raw(stuck, "head -c 1 >/dev/null; echo took-$((6*7)); sleep 1000"));
        const auto before = heap_in_use();
        std::vector<std::shared_ptr<Terminals::Sent>> sent{t.send_write(stuck, c.writes.front())};
        ASSERT_TRUE(t.output_contains(stuck, "took-42"));
        for (auto w : std::span(c.writes).subspan(1)) sent.push_back(t.send_write(stuck, w));
        const std::size_t refused = c.writes.size() - c.waiting;
        ASSERT_TRUE(t.pump_until([&] { return Terminals::answered(sent) == refused; }));
        EXPECT_EQ(Terminals::refused_with(sent, kFull), refused);

        // Neither the waiting writes nor their session hold up another session.
        ASSERT_TRUE(t.write(other, "echo alive-$((6*7))\n").ok);
        EXPECT_TRUE(t.output_contains(other, "alive-42\r\n"));
        EXPECT_TRUE(t.call("pty_resize", {{"session_id", stuck}, {"cols", 100}, {"rows", 30}}).ok);
        EXPECT_EQ(Terminals::answered(sent), refused);
        // What waits is the bound's worth, not what was sent.
        EXPECT_LT(heap_in_use() - before, std::int64_t{12} << 20);

        ASSERT_TRUE(t.call("pty_kill", {{"session_id", stuck}}).ok);
        ASSERT_TRUE(t.pump_until([&] { return Terminals::answered(sent) == sent.size(); }));
        EXPECT_EQ(Terminals::refused_with(sent, kEnded), c.waiting);
        ASSERT_TRUE(t.ended(stuck));
    }
}

// A program that starts reading late gets every byte, in the order the writes were sent, and each
// write is answered only once the terminal has taken its bytes.
TEST(PtyCommands, WritesAreAnsweredOnceTheShellHasReadThemInOrder) {
    Terminals t;
    const auto id = t.spawn();
    const std::size_t sizes[] = {1048576, 100, 1048576, 1, 700000, 5, 65536};
    std::string all;
    std::vector<std::size_t> ends;
    for (std::size_t k = 0; k < std::size(sizes); ++k) {
        for (std::size_t i = 0; i < sizes[k]; ++i)
            all.push_back("0123456789abcdefghijklmnopqrstuvwxyz"[(i * 7 + k) % 36]);
        ends.push_back(all.size());
    }
    const auto file = t.s.repo.path() / ".git" / "pty-input";
    // The shell's folder is the repository's; the program reads nothing for a moment.
    ASSERT_TRUE(t.run_raw(
        id, "sleep 0.5; head -c " + std::to_string(all.size()) + " > .git/pty-input; echo done-$((6*7))"));
    std::vector<std::shared_ptr<Terminals::Sent>> sent;
    std::vector<std::uintmax_t> read_at_answer(std::size(sizes));
    std::size_t from = 0;
    for (std::size_t k = 0; k < std::size(sizes); ++k) {
        sent.push_back(t.send_write(id, std::string_view(all).substr(from, ends[k] - from), [&, k] {
            std::error_code ec;
            const auto n = std::filesystem::file_size(file, ec);
            read_at_answer[k] = ec ? 0 : n;
        }));
        from = ends[k];
    }
    ASSERT_TRUE(t.pump_until([&] { return Terminals::answered(sent) == sent.size(); }));
    for (std::size_t k = 0; k < sent.size(); ++k) {
        EXPECT_TRUE(sent[k]->answer->ok) << k << ": " << sent[k]->answer->value;
        // Taken by the terminal means read by the program, but for what the terminal and the
        // program hold in their buffers.
        EXPECT_GE(read_at_answer[k] + (256u << 10), ends[k]) << k;
    }
    ASSERT_TRUE(t.output_contains(id, "done-42"));
    std::ifstream in(file, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(got.size(), all.size());
    EXPECT_TRUE(got == all) << "the input arrived out of order";
}

TEST(PtyCommands, ShellsInheritNoTerminalOfAnotherSession) {
    Terminals t;
    const auto first = t.spawn();
    const auto second = t.spawn();
    const int pid = shell_pid(t, second);
    ASSERT_GT(pid, 0);
    int masters = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    while (const dirent* e = readdir(d)) {
        char target[256] = {};
        if (readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1) > 0 &&
            std::string_view(target) == "/dev/ptmx")
            ++masters;
    }
    closedir(d);
    EXPECT_EQ(masters, 0);
    (void)first;
}

TEST(PtyCommands, EveryShellFailingIsReportedInOrder) {
    Terminals t;
    TempDir dir;
    const auto bad = (dir.path() / "broken-shell").string();
    {
        std::ofstream f(bad);
        f << "#!/nonexistent/interpreter\n";
    }
    ASSERT_EQ(::chmod(bad.c_str(), 0755), 0);
    ScopedEnv shell("SHELL", bad);
    auto listed = t.call("pty_spawn", {{"repo_id", t.s.repo_id}});
    ASSERT_TRUE(listed.ok) << listed.value;
    // The broken one was tried first and failed; the next one runs.
    const auto answer = nlohmann::json::parse(listed.value);
    EXPECT_NE(answer["shell"], bad);
    EXPECT_EQ(answer["available_shells"][0], (nlohmann::json{{"name", "broken-shell"}, {"path", bad}}));

    auto r = t.call("pty_spawn", {{"repo_id", t.s.repo_id}, {"shell", bad}});
    EXPECT_EQ(r.value, "failed to spawn terminal: " + bad + ": No such file or directory (os error 2)");
    r = t.call("pty_spawn", {{"repo_id", t.s.repo_id}, {"shell", "/no/such/shell"}});
    EXPECT_EQ(r.value, "requested shell is not available");
}

// A shell that is a script without "#!" runs through /bin/sh, as a shell's own exec starts it:
// asked for by name, and as the user's SHELL tried first.
TEST(PtyCommands, AShellScriptWithoutInterpreterLineRunsThroughSh) {
    Terminals t;
    TempDir dir;
    const auto script = (dir.path() / "plain-shell").string();
    {
        std::ofstream f(script);
        f << "echo \"ran-$((6*7)) as $0\"\nexit 5\n";
    }
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    ScopedEnv shell("SHELL", script);
    for (const bool requested : {true, false}) {
        SCOPED_TRACE(requested ? "requested" : "the user's SHELL");
        nlohmann::json req = {{"repo_id", t.s.repo_id}};
        if (requested) req["shell"] = script;
        auto r = t.call("pty_spawn", req);
        EXPECT_TRUE(r.ok) << r.value;
        if (!r.ok) continue;
        const auto answer = nlohmann::json::parse(r.value);
        EXPECT_EQ(answer["shell"], script);
        const std::string id = answer["session_id"];
        ASSERT_TRUE(t.ended(id));
        const auto seen = t.seen(id);
        EXPECT_NE(seen.output.find("ran-42 as " + script + "\r\n"), std::string::npos) << seen.output;
        ASSERT_EQ(seen.exits.size(), 1u);
        EXPECT_EQ(seen.exits[0], 5);
    }
}

}  // namespace
}  // namespace lb::test
