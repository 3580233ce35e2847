// The space in use is found by walking fs/ (without following links) once, when a process first
// needs it, and accounted after that: every process of the device adds what it claims to a counter
// they share (run/storage.gen), so each knows the space in use as its walk found it plus everything
// claimed by anyone since. Space freed (a deletion, a truncation) is not subtracted, so the figure
// only ever errs high: before a write is refused the process walks again, and space that anyone
// freed is seen then. A process without the shared counter walks at most once a second instead.
#include "files/storage.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "host/device.h"
#include "host/settings.h"
#include "host/shared_counter.h"
#include "host/text.h"
#include "winerror.h"

namespace host::files {

namespace {

constexpr std::u16string_view k_card = u"\\SD Card";

uint64_t capacity()
{
    if (auto size = parse_size(settings::get("storage")))
        return *size;
    // A setting that cannot be read is the default, never "no limit".
    for (auto& definition : settings::definitions()) {
        if (definition.name == "storage")
            return parse_size(definition.default_value).value_or(0);
    }
    return 0;
}

uint64_t used_bytes()
{
    namespace fs = std::filesystem;
    uint64_t used = 0;
    std::error_code ec;
    auto root = fs_dir();
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        if (it.depth() == 0 && equals_ignoring_case(from_utf8(it->path().filename().string()), k_card.substr(1))) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat status;
        if (lstat(it->path().c_str(), &status) == 0 && S_ISREG(status.st_mode))
            used += uint64_t(status.st_size);
    }
    return used;
}

struct Usage {
    std::mutex lock;
    bool known { false };
    std::chrono::steady_clock::time_point walked;
    uint64_t used { 0 };   // at the last walk
    uint64_t growth { 0 }; // claimed by this process since (without the shared counter)
    uint64_t claimed_at_walk { 0 }; // the shared counter at the last walk
};

Usage& usage()
{
    static Usage* instance = new Usage; // threads may write while the process ends
    return *instance;
}

} // namespace

bool is_on_memory_card(std::u16string_view canonical)
{
    if (canonical.size() < k_card.size() || !equals_ignoring_case(canonical.substr(0, k_card.size()), k_card))
        return false;
    return canonical.size() == k_card.size() || canonical[k_card.size()] == u'\\';
}

bool is_memory_card_mount_point(std::u16string_view canonical)
{
    return equals_ignoring_case(canonical, k_card) && !settings::get_bool("sd");
}

ErrorOr<void> claim_storage(uint64_t growth)
{
    if (growth == 0)
        return {};
    uint64_t limit = capacity();
    auto* claimed = shared_counter("storage");
    auto& state = usage();
    std::lock_guard guard(state.lock);
    auto now = std::chrono::steady_clock::now();
    auto walk = [&] {
        // Read before the walk: a claim made during it is counted twice at worst, never missed.
        state.claimed_at_walk = claimed ? claimed->load(std::memory_order_acquire) : 0;
        state.used = used_bytes();
        state.growth = 0;
        state.walked = now;
        state.known = true;
    };
    auto in_use = [&] {
        uint64_t since = claimed ? claimed->load(std::memory_order_acquire) - state.claimed_at_walk : state.growth;
        return state.used + since;
    };
    auto fits = [&] { return in_use() <= limit && growth <= limit - in_use(); };
    if (!state.known || (!claimed && now - state.walked > std::chrono::seconds(1)))
        walk();
    if (!fits()) {
        walk();
        if (!fits())
            return Error::win32(ERROR_DISK_FULL, "the device's storage is full");
    }
    if (claimed)
        claimed->fetch_add(growth, std::memory_order_acq_rel);
    else
        state.growth += growth;
    return {};
}

} // namespace host::files
