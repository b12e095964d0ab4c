// The asset path mapping: a request URI of the interface's scheme to the key of a built-in asset.
// Whatever the request, the key is one of the embedded files and never leaves them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "config/asset_serving.h"
#include "config/built_in_assets.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lb::fuzz;
    static const lb::BuiltInAssets assets = lb::built_in_assets();
    const std::string uri(as_text(data, size));

    const std::string_view raw = lb::uri_path(uri);
    check(is_view_into(raw, uri), "a request path is a view into the URI");
    const std::string decoded = lb::decode_request_path(raw);
    const std::string key = lb::asset_key(decoded);
    check(key.empty() || key.starts_with("/"), "a key starts with a slash", key);
    check(!contains(key, "//") && !contains(key, "\\") && !contains(key, "/./") && !key.ends_with("/."),
          "a key has no empty, \".\" or backslash segment", key);
    if (const auto resolved = lb::resolve_asset_key(assets, raw)) {
        check(assets.contains(*resolved), "a resolved key names an embedded file", *resolved);
        check(!contains(*resolved + "/", "/../"), "a resolved key has no \"..\" segment", *resolved);
    }
    const auto type = lb::content_type_for(raw, std::span(data, size));
    check(!type.empty(), "every response has a content type");
    return 0;
}
