/*
 * Decides whether a release manifest offers something newer than the running version, then holds,
 * checks and installs the downloaded file. read_update_manifest turns the manifest text into an
 * UpdateOffer, which PendingUpdates keeps under a number together with the ReleaseFile once that
 * is downloaded. The bytes are appended to a file in a scratch folder of its own, and
 * ReleaseDownloads remembers these folders so that they can be removed together.
 * install_release_file checks no signature itself, so verify_release_file has to succeed on the
 * same file first.
 */
#include "src/platform/update_manifest.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "records/utf8.h"
#include "src/base/base64.h"
#include "src/base/private_temp.h"
#include "src/platform/minisign.h"

namespace lb {

namespace {

// Empty parts are kept: the loop also runs at i == s.size(), so "a." gives "a" and "", and an
// empty text gives one empty part. The views point into `s`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= s.size()) {
        std::size_t j = s.find('.', i);
        if (j == std::string_view::npos) j = s.size();
        out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// The whole part has to be digits: "12" gives 12, while "12a", "-1" and an empty part give nothing
// and are compared as text.
std::optional<std::uint64_t> numeric(std::string_view s) {
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

// Negative when `a` is older, positive when it is newer, 0 when they rank equal.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    // A version without a pre-release part ranks above the same numbers with one: 1.0.0 is newer
    // than 1.0.0-rc.1.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    const auto pa = split_dots(a.pre), pb = split_dots(b.pre);
    for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
        // Numbers are compared by value, not as text: for rc.2 against rc.10 the first parts tie,
        // then 2 < 10 gives -1, where a text comparison would put "10" first.
        const auto na = numeric(pa[i]), nb = numeric(pb[i]);
        if (na && nb) {
            if (*na != *nb) return *na < *nb ? -1 : 1;
        } else if (na || nb) {
            return na ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
        } else if (pa[i] != pb[i]) {
            return pa[i] < pb[i] ? -1 : 1;
        }
    }
    // All shared parts are equal here, so the longer list is the newer one: alpha comes before
    // alpha.1.
    return pa.size() == pb.size() ? 0 : (pa.size() < pb.size() ? -1 : 1);
}

// The result has to match a key of the manifest's "platforms" object exactly, for example
// "linux-x86_64" on a 64-bit x86 machine.
std::string update_platform_key() {
    struct utsname u {};
    ::uname(&u);
    return std::string("linux-") + u.machine;
}

// Returns nothing in two cases: with `error` set when the manifest is refused, and with `error`
// untouched when it is valid but not newer. A caller can tell them apart only if it passes in an
// empty `error`.
std::optional<UpdateOffer> read_update_manifest(std::string_view manifest_json, std::string_view current,
                                                std::string_view platform, std::string& error) {
    auto m = nlohmann::json::parse(manifest_json, nullptr, false);
    if (!m.is_object()) {
        error = "the release manifest is not a JSON object";
        return std::nullopt;
    }
    // A missing member and one that is not a string both read as empty text, so a wrong type never
    // throws.
    auto text = [](const nlohmann::json& o, const char* k) {
        auto it = o.find(k);
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    UpdateOffer offer;
    offer.platform = std::string(platform);
    offer.version = text(m, "version");
    // One leading "v" is dropped, so "v1.2.0" is kept as "1.2.0". verify_release later compares
    // this text with the signed version, which loses its "v" the same way.
    if (!offer.version.empty() && offer.version[0] == 'v') offer.version.erase(0, 1);
    const auto latest = parse_semantic_version(offer.version);
    const auto mine = parse_semantic_version(current);
    if (!latest || !mine) {
        error = "the release manifest's version is not a semantic version: " + shown_start(offer.version);
        return std::nullopt;
    }
    if (compare_versions(*latest, *mine) <= 0) return std::nullopt;
    // Without a "platforms" object the url and signature are read from the top level of the
    // manifest. With one, this platform must have an entry; there is no falling back to the top
    // level.
    const nlohmann::json* target = &m;
    if (auto p = m.find("platforms"); p != m.end() && p->is_object()) {
        auto it = p->find(std::string(platform));
        if (it == p->end() || !it->is_object()) {
            error = "the release manifest has no file for " + std::string(platform);
            return std::nullopt;
        }
        target = &*it;
    }
    offer.url = text(*target, "url");
    const std::string signature_b64 = text(*target, "signature");
    if (!offer.url.starts_with("https://")) {
        error = "the release file is not offered over HTTPS: " + shown_start(offer.url);
        return std::nullopt;
    }
    auto sig = decode_base64(signature_b64);
    if (!sig) {
        error = "the release file's signature is not Base64";
        return std::nullopt;
    }
    offer.signature = std::move(*sig);
    offer.notes = text(m, "notes");
    offer.pub_date = text(m, "pub_date");
    return offer;
}

namespace {

// The value of the trusted comment's field `key` (with its colon); fields are apart by tabs or spaces.
std::optional<std::string_view> comment_field(std::string_view comment, std::string_view key) {
    std::size_t i = 0;
    while (i < comment.size()) {
        std::size_t j = comment.find_first_of("\t ", i);
        if (j == std::string_view::npos) j = comment.size();
        std::string_view field = comment.substr(i, j - i);
        if (field.starts_with(key)) return field.substr(key.size());
        i = j + 1;
    }
    return std::nullopt;
}

// A value of the signature as a refusal shows it: its start, on one visible line, each character
// that does not print (a CR or VT would move the text shown over what came before) and each byte
// that is no UTF-8 written as an escape, so that nothing of the value hides.
std::string shown_escaped(std::string_view value) {
    const std::string start = shown_start(value);
    std::string out;
    for (std::size_t i = 0; i < start.size();) {
        const Utf8Step step = utf8_step(start, i);
        const char32_t c = step.code_point;
        char hex[12];
        if (!step.valid) {
            for (std::size_t k = 0; k < step.length; ++k) {
                std::snprintf(hex, sizeof hex, "\\x{%02x}", static_cast<unsigned char>(start[i + k]));
                out += hex;
            }
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029) {
            std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
            out += hex;
        } else {
            out.append(start, i, step.length);
        }
        i += step.length;
    }
    return out;
}

}  // namespace

std::string release_file_name(std::string_view platform) {
    return "larchbow-" + std::string(platform);
}

std::optional<std::string> signed_release_version(std::string_view comment) {
    auto field = comment_field(comment, "version:");
    if (!field) return std::nullopt;
    if (field->starts_with('v')) field->remove_prefix(1);
    if (field->empty()) return std::nullopt;
    return std::string(*field);
}

// Returns nothing on success and the reason on refusal. A good signature alone is not enough: the
// trusted comment must also name the offered version and this platform's file, or a genuinely
// signed older release, or one for another machine, would pass as the offered one.
std::optional<std::string> verify_release(const MinisignPublicKey& key, const UpdateOffer& offer,
                                          std::span<const std::uint8_t> data) {
    if (auto e = verify_minisign(key, offer.signature, data)) return e;
    std::string error;
    // Verified above, the trusted comment included.
    const auto sig = parse_minisign_signature(offer.signature, error);
    if (!sig) return error;
    const auto version = signed_release_version(sig->trusted_comment);
    if (!version) return std::string("the signature names no version");
    if (*version != offer.version)
        return "the signature is of version " + shown_escaped(*version) + ", not of the offered " +
               offer.version;
    const auto file = comment_field(sig->trusted_comment, "file:");
    if (!file || file->empty()) return std::string("the signature names no file");
    if (const auto mine = release_file_name(offer.platform); *file != mine)
        return "the signature is of the file " + shown_escaped(*file) + ", not of this platform's " + mine;
    return std::nullopt;
}

// At most one update is pending: a new offer drops the earlier one with its download, and the old
// number is then unknown to the other methods. Numbers are not reused.
std::uint64_t PendingUpdates::replace(UpdateOffer offer) {
    std::map<std::uint64_t, Pending> old;
    std::uint64_t rid = 0;
    {
        std::lock_guard lock(mutex_);
        old.swap(pending_);
        rid = ++next_rid_;
        pending_[rid] = Pending{std::move(offer), std::nullopt};
    }
    return rid;  // the old bytes are freed outside the lock
}

std::optional<UpdateOffer> PendingUpdates::offer(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return std::nullopt;
    return it->second.offer;
}

// False when the offer was replaced or forgotten while its file was being downloaded; the file is
// then not kept.
bool PendingUpdates::set_download(std::uint64_t rid, ReleaseFile file) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return false;
    it->second.file = std::move(file);
    return true;
}

std::optional<ReleaseFile> PendingUpdates::take_download(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end() || !it->second.file) return std::nullopt;
    // The exchange empties the slot, which a plain move would leave engaged with a moved-from
    // file. A second call therefore gets nothing, while the offer itself stays pending.
    return std::exchange(it->second.file, std::nullopt);
}

void PendingUpdates::forget(std::uint64_t rid) {
    // Declared before the lock, so it is destroyed after the lock is released and the file is
    // cleaned up without holding up other threads.
    std::optional<Pending> gone;
    std::lock_guard lock(mutex_);
    if (auto it = pending_.find(rid); it != pending_.end()) {
        gone = std::move(it->second);
        pending_.erase(it);
    }
}

std::uint64_t PendingUpdates::held_bytes() const {
    std::lock_guard lock(mutex_);
    std::uint64_t n = 0;
    for (const auto& [rid, p] : pending_) n += p.file ? p.file->size() : 0;
    return n;
}

namespace {

// Shared by creation and clean-up: remove_abandoned_release_files looks for folders by the prefix
// that ReleaseFile::create gives them.
constexpr std::string_view kDownloadPrefix = "download-";

}  // namespace

TextResult<ReleaseFile> ReleaseFile::create(const std::filesystem::path& dir) {
    auto folder = ScratchFolder::create_held(dir, kDownloadPrefix);
    if (!folder) return std::move(folder).error();
    auto f = TempFile::create(folder->path());
    if (!f) return std::move(f).error();
    return ReleaseFile(std::move(*folder), std::move(*f));
}

TextResult<std::optional<std::filesystem::path>> release_download_folder(bool create) {
    return private_folder_in_temp("larchbow-updates", create);
}

std::size_t remove_abandoned_release_files(const std::filesystem::path& dir) {
    return remove_abandoned_scratch_folders(dir, kDownloadPrefix);
}

TextResult<ReleaseFile> ReleaseDownloads::create(const std::filesystem::path& dir) {
    auto file = ReleaseFile::create(dir);
    if (!file) return file;
    std::lock_guard lock(mutex_);
    // Those removed since (installed, replaced, failed) are forgotten.
    std::erase_if(folders_, [](const std::filesystem::path& f) {
        std::error_code ec;
        return !std::filesystem::exists(std::filesystem::symlink_status(f, ec));
    });
    folders_.push_back(file->folder());
    return file;
}

void ReleaseDownloads::remove_all() {
    std::lock_guard lock(mutex_);
    for (const auto& f : folders_) {
        // Errors are ignored for each folder, so one that cannot be removed does not keep the rest
        // from being tried.
        std::error_code ec;
        std::filesystem::remove_all(f, ec);
    }
    folders_.clear();
}

TextResult<void> ReleaseFile::append(std::string_view bytes) {
    if (auto w = file_->write_all(bytes); !w) return w;
    // Counted only after the whole write succeeded.
    size_ += bytes.size();
    return {};
}

std::optional<std::string> verify_release_file(const MinisignPublicKey& key, const UpdateOffer& offer,
                                               const ReleaseFile& file) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return os_error_text(errno);
    const auto size = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file is checked as an empty span instead.
    if (size == 0) return verify_release(key, offer, {});
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
    if (map == MAP_FAILED) return os_error_text(errno);
    auto e = verify_release(key, offer, {static_cast<const std::uint8_t*>(map), size});
    ::munmap(map, size);
    return e;
}

TextResult<void> install_release_file(const ReleaseFile& file, const std::filesystem::path& target) {
    // The copy is made in the target's own folder because rename cannot cross file systems. The
    // target is replaced in one step, and a failure before that leaves it as it was.
    auto out = TempFile::create(target.parent_path());
    if (!out) return std::move(out).error();
    if (::fchmod(out->fd(), 0755) != 0) return os_error(errno);
    off_t from = 0;
    for (std::uint64_t left = file.size(); left > 0;) {
        // Reading goes through `from`, so the source descriptor's own position, wherever the
        // download left it, neither matters nor moves. A call may copy less than asked, hence the
        // loop over `left`.
        const ssize_t n = ::copy_file_range(file.fd(), &from, out->fd(), nullptr, left, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(errno);
        if (n == 0) return ErrorText{"the release file is shorter than downloaded: " + file.path()};
        left -= static_cast<std::uint64_t>(n);
    }
    // The contents are flushed before the rename, so that a crash cannot leave the target's name
    // on data that never reached the disk.
    if (::fsync(out->fd()) != 0) return os_error(errno);
    if (auto c = out->close_fd(); !c) return c;
    if (::rename(out->path().c_str(), target.c_str()) != 0) return os_error(errno);
    out->release();
    return {};
}

}  // namespace lb
