#pragma once
// The release manifest the updater reads: the latest version and, for this platform, where its
// file is and the file's minisign signature.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.h"
#include "records/result.h"
#include "src/base/files.h"

namespace lb {

struct UpdateOffer {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;        // always https
    std::string signature;  // the signature file's text
    std::string platform;   // the platform key the offer was read for
};

// The platform key of this build, as manifests name it ("linux-x86_64").
std::string update_platform_key();

// Reads the manifest; nothing when it offers nothing newer than `current` for `platform`. An error
// text in `error` when the manifest is unusable.
std::optional<UpdateOffer> read_update_manifest(std::string_view manifest_json, std::string_view current,
                                                std::string_view platform, std::string& error);

struct MinisignPublicKey;

// The name a release's signature gives the file of `platform` ("file:larchbow-linux-x86_64" in its
// trusted comment): each platform's file is signed under a name of its own.
std::string release_file_name(std::string_view platform);

// The version a release's signature vouches for: the "version:" field of its trusted comment
// (fields apart by tabs or spaces, as in "timestamp:1767225600\tfile:larchbow\tversion:0.4.2"),
// without a leading "v"; nothing when it names none.
std::optional<std::string> signed_release_version(std::string_view trusted_comment);

// Whether downloaded release bytes may be installed as the offer: the signature holds under the
// key and its signed trusted comment names the offered version and this platform's file (the
// manifest itself is unsigned, so an older signed release could otherwise pose as a newer one, and
// another platform's file as this one's). The reason when not.
std::optional<std::string> verify_release(const MinisignPublicKey& key, const UpdateOffer& offer,
                                          std::span<const std::uint8_t> data);

// A downloaded release file, kept on disk rather than in memory: made exclusively, readable by its
// owner alone (mode 0600), and removed with it. It lies in a folder of its own, "download-" and six
// letters or digits, held by a lock for the file's whole life: a folder that nobody holds was left by
// a run that was killed (remove_abandoned_release_files).
class ReleaseFile {
  public:
    // A new empty file in a new folder in `dir`.
    static TextResult<ReleaseFile> create(const std::filesystem::path& dir);
    // Adds `bytes` at the end.
    TextResult<void> append(std::string_view bytes);
    std::uint64_t size() const { return size_; }
    const std::string& path() const { return file_->path(); }
    const std::filesystem::path& folder() const { return folder_->path(); }
    int fd() const { return file_->fd(); }

  private:
    ReleaseFile(ScratchFolder folder, TempFile f)
        : folder_(std::make_unique<ScratchFolder>(std::move(folder))),
          file_(std::make_unique<TempFile>(std::move(f))) {}
    std::unique_ptr<ScratchFolder> folder_;  // goes after the file
    std::unique_ptr<TempFile> file_;
    std::uint64_t size_ = 0;
};

// The folder of the updater's downloads, "<temporary folder>/larchbow-updates-<uid>", private to the
// user; made when missing and `create`, else nothing when missing.
TextResult<std::optional<std::filesystem::path>> release_download_folder(bool create);

// Removes the release files in `dir` whose folder nobody holds: those of runs that ended without
// removing them (killed). A download of a run still going, and anything in `dir` that is not a
// release file's folder, is left alone. How many were removed.
std::size_t remove_abandoned_release_files(const std::filesystem::path& dir);

// The release files of this run: each made in `dir` and remembered, so that what is left of them
// (a download under way, a verified file not installed) is removed when the run ends, whoever holds
// them then. Thread-safe.
class ReleaseDownloads {
  public:
    TextResult<ReleaseFile> create(const std::filesystem::path& dir);
    // Removes every release file made here that is still there.
    void remove_all();

  private:
    std::mutex mutex_;
    std::vector<std::filesystem::path> folders_;
};

// verify_release over a release file's bytes, which are mapped, never read into memory whole.
std::optional<std::string> verify_release_file(const MinisignPublicKey& key, const UpdateOffer& offer,
                                               const ReleaseFile& file);

// Replaces `target` with the release file's bytes (mode 0755) in one rename, through a file beside
// it that never stays behind.
TextResult<void> install_release_file(const ReleaseFile& file, const std::filesystem::path& target);

// The offers of the latest check under their resource ids, and the verified file of a download
// until it is installed. A new check replaces every earlier offer with its file, and an installed
// update is forgotten, so no release file stays longer. Thread-safe.
class PendingUpdates {
  public:
    // The offer's new resource id; earlier offers and their downloads are dropped.
    std::uint64_t replace(UpdateOffer offer);
    std::optional<UpdateOffer> offer(std::uint64_t rid) const;
    // Keeps the verified file with its offer; false (and the file dropped) when the offer is gone.
    bool set_download(std::uint64_t rid, ReleaseFile file);
    // The downloaded file, moved out: nothing when the offer is gone or not downloaded.
    std::optional<ReleaseFile> take_download(std::uint64_t rid);
    // After an install: the offer and anything left of it.
    void forget(std::uint64_t rid);
    // The bytes of release files held, all offers together.
    std::uint64_t held_bytes() const;

  private:
    struct Pending {
        UpdateOffer offer;
        std::optional<ReleaseFile> file;
    };
    mutable std::mutex mutex_;
    std::uint64_t next_rid_ = 0;
    std::map<std::uint64_t, Pending> pending_;
};

// Semantic-version precedence: negative, zero or positive as a is below, equal to or above b.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace lb
