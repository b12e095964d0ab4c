#pragma once
// The release manifest the updater reads: the latest version and, for this platform, where its
// file is and the file's minisign signature.
#include <optional>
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
};

// The platform key of this build, as manifests name it ("linux-x86_64").
std::string update_platform_key();

// Reads the manifest; nothing when it offers nothing newer than `current` for `platform`. An error
// text in `error` when the manifest is unusable.
std::optional<UpdateOffer> read_update_manifest(std::string_view manifest_json, std::string_view current,
                                                std::string_view platform, std::string& error);

// Semantic-version precedence: negative, zero or positive as a is below, equal to or above b.
int compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace lb
