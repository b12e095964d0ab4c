#pragma once
// The release manifest the updater reads: the latest version and, for this platform, where its
// file is and the file's minisign signature.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/app_context.h"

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

// The offers of the latest check under their resource ids, and the verified bytes of a download
// until they are installed. A new check replaces every earlier offer with its bytes, and an
// installed update is forgotten, so no release file stays in memory longer. Thread-safe.
class PendingUpdates {
  public:
    // The offer's new resource id; earlier offers and their downloads are dropped.
    std::uint64_t replace(UpdateOffer offer);
    std::optional<UpdateOffer> offer(std::uint64_t rid) const;
    // Keeps the verified bytes with their offer; false (and nothing kept) when the offer is gone.
    bool set_download(std::uint64_t rid, std::string bytes);
    // The downloaded bytes, moved out: nothing when the offer is gone or not downloaded.
    std::optional<std::string> take_download(std::uint64_t rid);
    // After an install: the offer and anything left of it.
    void forget(std::uint64_t rid);
    // The bytes of release files held, all offers together.
    std::size_t held_bytes() const;

  private:
    struct Pending {
        UpdateOffer offer;
        std::optional<std::string> file;
    };
    mutable std::mutex mutex_;
    std::uint64_t next_rid_ = 0;
    std::map<std::uint64_t, Pending> pending_;
};

// Semantic-version precedence: negative, zero or positive as a is below, equal to or above b.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace lb
