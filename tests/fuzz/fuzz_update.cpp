// What the update host sends: the release manifest and the minisign signature it carries. Whatever
// the manifest, an offer is a newer version over HTTPS; whatever the signature, it is refused
// unless it verifies under the key, and an accepted one names the offered version.
#include <cstdint>
#include <string>
#include <string_view>

#include "src/base/base64.h"
#include "src/platform/minisign.h"
#include "src/platform/update_manifest.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// A key nothing here was signed with: every signature must be refused.
const lb::MinisignPublicKey& stranger_key() {
    static const lb::MinisignPublicKey key = [] {
        std::string error;
        return *lb::parse_minisign_public_key("RWQBAgMEBQYHCGRlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKD", error);
    }();
    return key;
}

void check_signature_text(std::string_view text) {
    using namespace lb::fuzz;
    std::string error;
    if (auto sig = lb::parse_minisign_signature(text, error)) {
        check(error.empty(), "a parsed signature has no error");
        check(!contains(sig->trusted_comment, "\n"), "a trusted comment is one line", sig->trusted_comment);
        if (auto v = lb::signed_release_version(sig->trusted_comment)) {
            check(!v->empty() && !contains(*v, " ") && !contains(*v, "\t"), "a signed version is one field", *v);
            check(contains(sig->trusted_comment, *v), "a signed version is in the comment", *v);
        }
    } else {
        check(!error.empty(), "a refused signature says why");
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    check(lb::verify_minisign(stranger_key(), text, {data, text.size()}).has_value(),
          "no signature verifies under a key it was not made with");
    std::string key_error;
    if (lb::parse_minisign_public_key(text, key_error)) check(key_error.empty(), "a parsed key has no error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    const std::string_view text = as_text(data, size);
    std::string error;
    const auto offer = lb::read_update_manifest(text, "0.4.1", "linux-x86_64", error);
    if (offer) {
        check(error.empty(), "an offer has no error");
        check(offer->url.starts_with("https://"), "an offer is over HTTPS", offer->url);
        const auto v = lb::parse_semantic_version(offer->version);
        check(v && lb::compare_versions(*v, *lb::parse_semantic_version("0.4.1")) > 0,
              "an offer is newer than the running version", offer->version);
        check_signature_text(offer->signature);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(offer->url.data());
        check(lb::verify_release(stranger_key(), *offer, {bytes, offer->url.size()}).has_value(),
              "no release verifies under a key it was not signed with");
    }
    // The same bytes as a signature file, a key file and Base64.
    check_signature_text(text);
    if (auto raw = lb::decode_base64(text)) {
        const std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
        check(raw->size() == text.size() / 4 * 3 - pad, "Base64 decodes to three bytes of four letters");
    }
    return 0;
}
