#pragma once
// Key-value store files of the interface: JSON objects in files under the data folder, named by the
// page with a relative path that cannot leave that folder. Every change is written at once, whole
// (temporary file, flush, rename), so a store is never torn. Thread-safe.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lb {

// A store file larger than this is refused when loaded, and a change that would make it so when
// saved.
inline constexpr std::size_t kMaxStoreFileBytes = std::size_t{32} << 20;

class StoreRegistry {
  public:
    explicit StoreRegistry(std::filesystem::path folder);

    // Answers one store command with its arguments (JSON object text): the answer's JSON text, or an
    // error text (second member set).
    struct Answer {
        std::string json;
        std::optional<std::string> error;
    };
    Answer call(std::string_view command, std::string_view args_json);

    // The file a store name stands for, or the reason it is refused.
    std::optional<std::filesystem::path> resolve(std::string_view name, std::string& error) const;

  private:
    struct Store;
    std::filesystem::path folder_;
    std::mutex mutex_;
    std::uint64_t next_rid_ = 0;
    std::map<std::uint64_t, std::shared_ptr<Store>> by_rid_;
    std::map<std::string, std::uint64_t> by_path_;
};

}  // namespace lb
