// The piecewise status reader against the whole-output reader: every way of cutting an output
// into pieces gives the same branch, size estimate and entry list.
#include <gtest/gtest.h>

#include <random>

#include "records/json_writer.h"
#include "src/git/repo/status_parse.h"
#include "tests/support/temp_repo.h"

namespace lb {
namespace {

using namespace std::string_literals;

// Compares StatusStreamReader, fed an output in pieces, with the functions that read the same
// output at once. Both routes fill this struct: whole gives the reference, and streamed feeds the
// pieces, calls finish, and only then asks for the branch, the size and the entries. The tests
// vary the text and the cuts, from hand-made records cut at every byte to a large generated list
// and real Git output.
struct Read {
    std::optional<std::string> branch;
    std::size_t size = 0;
    std::string files;
    // Size is compared too, so both readers must give the same estimate, not merely one that is
    // large enough.
    bool operator==(const Read&) const = default;
};

// Lets a failed comparison print the values instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Read& r) {
    return os << (r.branch ? *r.branch : "<none>") << " " << r.size << " " << r.files;
}

Read whole(std::string_view out) {
    Read r;
    if (auto b = status_branch(out)) r.branch = std::string(*b);
    r.size = status_files_json_size(out);
    JsonWriter w;
    write_status_files(w, out);
    r.files = w.take();
    return r;
}

Read streamed(std::string_view out, const std::vector<std::size_t>& cuts) {
    StatusStreamReader reader;
    std::size_t at = 0;
    for (auto cut : cuts) {
        // Cuts are offsets from the start of the output and must not decrease, or the unsigned
        // length would wrap. A cut at 0 or at the end feeds an empty piece.
        reader.feed(out.substr(at, cut - at));
        at = cut;
    }
    reader.feed(out.substr(at));
    // The last record may have no NUL after it, as in "? last", so the reader can settle it only
    // once told that no more input comes.
    reader.finish();
    Read r;
    if (auto b = reader.branch()) r.branch = std::string(*b);
    r.size = reader.files_json_size();
    JsonWriter w;
    reader.write_files(w);
    r.files = w.take();
    return r;
}

const std::string kH = "N... 100644 100644 100644 aaaa bbbb ";

const std::vector<std::string>& outputs() {
    static const std::vector<std::string> all = {
        ""s,
        "\0"s,
        "# branch.oid abc\0# branch.head feature/x\0"s,
        "# branch.head (detached)\0"s,
        "# branch.head a\0# branch.head (detached)\0# branch.head \0"s,
        "# branch.head a\0"
        "2 R. " +
            kH + "R100 new\0# branch.head evil\0"s,
        "1 T. " + kH + "t\0"s,
        "2 RM " + kH + "R100 new\0old\0"s,
        "2 R. " + kH + "R100 new"s,
        "2 R. " + kH + "R100 new\0"s,
        "2 R.\0? not-a-file\0? real\0"s,
        "1 .M S..U 160000 160000 160000 a b sub\0"s,
        "u UU N... 1 2 3 4 a b c p q\0u UU N... 1 2 3 4 a b c\0"s,
        "! ign\0x foo\0?\0? \0? last"s,
        "? u1\0"s + "1 .M " + kH + "w1\0"s + "1 A. " + kH + "s1\0"s + "? u2\0"s + "1 MD " + kH + "b\0"s,
        "1 .M " + kH + "caf\xE9 \"q\"\\.txt\0? dir/\xC3\xBC\0"s,
    };
    return all;
}

TEST(StatusStream, EveryCutOfHandMadeOutputsReadsAsTheWhole) {
    for (const auto& out : outputs()) {
        const Read want = whole(out);
        EXPECT_EQ(streamed(out, {}), want) << out;
        // One cut anywhere, and byte by byte.
        for (std::size_t cut = 0; cut <= out.size(); ++cut)
            EXPECT_EQ(streamed(out, {cut}), want) << out << cut;
        std::vector<std::size_t> bytes;
        // Cuts at 1 up to size - 1 make every piece one byte long. An empty output gets no cuts
        // and is fed as one empty piece.
        for (std::size_t i = 1; i < out.size(); ++i) bytes.push_back(i);
        EXPECT_EQ(streamed(out, bytes), want) << out;
    }
}

TEST(StatusStream, ManyEntriesInEverySection) {
    std::string out = "# branch.head main\0"s;
    // Each kind of record comes 1500 times. The "2 RM" ones give two entries each, so 6000 records
    // make 7500 entries.
    for (int i = 0; i < 6000; ++i) {
        const auto name = "some/longer/folder name " + std::to_string(i) + "/file.txt";
        switch (i % 4) {
            case 0:
                // Adding the character '\0' appends a NUL, whereas adding the literal "\0" would
                // append nothing.
                out += "? " + name + '\0';
                break;
            case 1:
                out += "1 .M " + kH + name + '\0';
                break;
            case 2:
                out += "2 RM " + kH + "R100 " + name + '\0' + name + ".old" + '\0';
                break;
            default:
                out += "1 A. " + kH + name + '\0';
                break;
        }
    }
    const Read want = whole(out);
    ASSERT_GT(want.files.size(), 500'000u);
    EXPECT_EQ(streamed(out, {}), want);
    std::vector<std::size_t> cuts;
    // Pieces of one fixed size end at varying places inside the records, and the remainder goes in
    // as the last piece.
    for (std::size_t at = 4093; at < out.size(); at += 4093) cuts.push_back(at);
    EXPECT_EQ(streamed(out, cuts), want);
}

TEST(StatusStream, RealOutputInRandomPieces) {
    test::TempRepo repo;
    repo.write("old name.txt", "rename me please, this is long enough\n");
    for (int i = 0; i < 200; ++i) repo.write("d" + std::to_string(i % 7) + "/f" + std::to_string(i), "x");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "c1"});
    // Rewrites 67 of the committed files, using the same path formula as above so that they show
    // as modified, not untracked.
    for (int i = 0; i < 200; i += 3) repo.write("d" + std::to_string(i % 7) + "/f" + std::to_string(i), "y");
    for (int i = 0; i < 50; ++i) repo.write("new/u" + std::to_string(i) + ".txt", "u");
    const auto out = repo.git(
        {"status", "--porcelain=v2", "-z", "--branch", "--no-ahead-behind", "--untracked-files=all"});
    const Read want = whole(out);
    ASSERT_EQ(want.branch, "main");
    // The fixed seed gives the same cuts on every run, so the round number in a failure is enough
    // to repeat it.
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::size_t> cuts;
        std::size_t at = 0;
        while (true) {
            // Steps are 1 to 300 bytes, so cuts strictly increase and no piece is empty.
            at += 1 + rng() % 300;
            if (at >= out.size()) break;
            cuts.push_back(at);
        }
        ASSERT_EQ(streamed(out, cuts), want) << round;
    }
}

}  // namespace
}  // namespace lb
