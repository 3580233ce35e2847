// Device paths -> host paths, confined to the device's fs/ folder.
#include "host/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "files/location.h"
#include "files/storage.h"
#include "host/device.h"
#include "host/shared_counter.h"
#include "host/text.h"

namespace host::files {

// canonical() applies this to each path component after splitting on both separators, so the two
// separator cases below cannot fire from there; they count for a caller that tests a single name.
bool is_forbidden_name_character(char16_t c)
{
    // Everything below U+0020 goes, so a tab (0x09) is refused while a space (0x20) passes.
    if (c < 0x20)
        return true;
    switch (c) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'|':
    case u'?':
    case u'*':
    case u'\\':
    case u'/':
        return true;
    default:
        return false;
    }
}

namespace {

// Expects the form canonical() builds: one leading backslash, single separators, none at the end.
// The views point into the caller's string, which must outlive them unchanged.
std::vector<std::u16string_view> components_of(std::u16string_view canonical)
{
    std::vector<std::u16string_view> parts;
    // Skips the leading backslash. "\NAND\x" gives "NAND" and "x"; "\" has size 1, so the loop
    // does not run and the empty list tells locate() that the root is meant.
    size_t start = 1;
    while (start < canonical.size()) {
        size_t end = canonical.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = canonical.size();
        parts.push_back(canonical.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The result of one look-up. The status means something only when exists is set.
struct Entry {
    std::string name;
    bool exists { false };
    struct stat status { };
};

// Finds `wanted` in the folder: the exact spelling first, then any spelling that differs only in
// case. Not finding it is not an error (the name is then kept as asked).
ErrorOr<Entry> find_entry(int folder, std::u16string_view wanted)
{
    Entry entry;
    entry.name = to_utf8(wanted);
    // On a case-sensitive host "Readme" and "README" can stand side by side, so the exact spelling
    // has to win before case is ignored. It also spares listing the folder in the common case.
    if (fstatat(folder, entry.name.c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.exists = true;
        return entry;
    }
    if (errno != ENOENT)
        return Error::from_errno(errno, "cannot look up " + entry.name);

    // The folder may be an O_PATH descriptor, which cannot be read. Opening "." relative to it
    // gives a readable descriptor of the very same folder.
    int listing_fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0)
        return Error::from_errno(errno, "cannot list a folder");
    DIR* listing = fdopendir(listing_fd);
    if (!listing) {
        // fdopendir() takes the descriptor over only when it succeeds, so here it is still ours to
        // close. The errno is saved first because close() may overwrite it.
        int err = errno;
        ::close(listing_fd);
        return Error::from_errno(err, "cannot list a folder");
    }
    while (auto* dirent = readdir(listing)) {
        std::string_view candidate = dirent->d_name;
        if (candidate == "." || candidate == "..")
            continue;
        if (!equals_ignoring_case(from_utf8(candidate), wanted))
            continue;
        // An entry that disappeared after readdir() returned it is passed over and the search goes
        // on.
        if (fstatat(folder, dirent->d_name, &entry.status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // The host's spelling replaces the one asked for, so later *at calls hit the real entry.
        // The name is copied here because the dirent is gone after closedir(). With several
        // spellings, the first one listed wins.
        entry.name = candidate;
        entry.exists = true;
        break;
    }
    closedir(listing);
    return entry;
}

// Only plain files and folders belong to the device; links, pipes, sockets and device nodes planted
// on the host are refused rather than followed or opened.
bool is_device_entry(const struct stat& status)
{
    // The status must come from a call that does not follow links, or a link would pass as its
    // target.
    return S_ISREG(status.st_mode) || S_ISDIR(status.st_mode);
}

// Folders a walk opened, kept for the walks after it: a run of calls in the same folders (an archive
// unpacked) opens each folder of a path once instead of at every call. An entry names the folder by
// the canonical spelling that reached it and holds its O_PATH descriptor, so a later walk starts
// from the deepest folder of its path that is kept. The cache is dropped whenever any process of the
// device removes or renames a folder (the shared counter "folders"), and when its deepest folder
// was deleted behind the device's back (a folder with no link left). The memory card's folders are
// never kept: the card moves in and out of fs/ as a whole.
class FolderCache {
public:
    // The deepest kept folder among the first `depth` folders of `parts`, as a descriptor of its own;
    // `covered` is how many parts it stands for (0: none kept).
    Fd find(const std::vector<std::u16string_view>& parts, size_t depth, size_t& covered, std::string& host_relative)
    {
        covered = 0;
        std::lock_guard guard(m_lock);
        if (!current())
            return {};
        for (size_t k = depth; k > 0; --k) {
            auto found = m_folders.find(key_of(parts, k));
            if (found == m_folders.end())
                continue;
            struct stat status;
            if (fstat(found->second.fd.get(), &status) != 0 || status.st_nlink == 0) {
                m_folders.clear();
                return {};
            }
            int fd = fcntl(found->second.fd.get(), F_DUPFD_CLOEXEC, 0);
            if (fd < 0)
                return {};
            covered = k;
            host_relative = found->second.host_relative;
            return Fd(fd);
        }
        return {};
    }

    // Keeps the folder reached by the first `depth` parts.
    void keep(const std::vector<std::u16string_view>& parts, size_t depth, int folder, const std::string& host_relative)
    {
        std::lock_guard guard(m_lock);
        if (!current())
            return;
        if (m_folders.size() >= k_most_kept)
            m_folders.clear();
        int fd = fcntl(folder, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0)
            m_folders.insert_or_assign(key_of(parts, depth), Kept { Fd(fd), host_relative });
    }

    static FolderCache& the()
    {
        static auto* cache = new FolderCache; // threads may walk while the process ends
        return *cache;
    }

private:
    static constexpr size_t k_most_kept = 256;

    struct Kept {
        Fd fd;
        std::string host_relative;
    };

    static std::u16string key_of(const std::vector<std::u16string_view>& parts, size_t depth)
    {
        std::u16string key;
        for (size_t i = 0; i < depth; ++i) {
            key += u'\\';
            key += parts[i];
        }
        return key;
    }

    // False when nothing may be kept (no shared counter); drops what the counter says is stale.
    bool current()
    {
        auto* counter = shared_counter("folders");
        if (!counter)
            return false;
        uint64_t generation = counter->load(std::memory_order_acquire);
        if (generation != m_generation) {
            m_folders.clear();
            m_generation = generation;
        }
        return true;
    }

    std::mutex m_lock;
    uint64_t m_generation { UINT64_MAX };
    std::unordered_map<std::u16string, Kept> m_folders;
};

} // namespace

void note_folders_changed()
{
    if (auto* counter = shared_counter("folders"))
        counter->fetch_add(1, std::memory_order_acq_rel);
}

ErrorOr<Location> locate(std::u16string_view device_path)
{
    Location location;
    location.canonical = TRY(paths::canonical(device_path));

    auto parts = components_of(location.canonical);
    bool keeps_folders = !parts.empty() && !is_on_memory_card(location.canonical);
    size_t walked = 0;
    Fd folder;
    if (keeps_folders)
        folder = FolderCache::the().find(parts, parts.size() - 1, walked, location.host_relative);
    if (!folder.valid()) {
        int root = open(fs_dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root < 0)
            return Error::win32(ERROR_PATH_NOT_FOUND, "the device's file system is missing");
        folder = Fd(root);
    }

    if (parts.empty()) {
        location.is_root = true;
        location.name = ".";
        if (fstat(folder.get(), &location.status) != 0)
            return Error::from_errno(errno);
        location.exists = true;
        location.folder = std::move(folder);
        return location;
    }

    for (size_t i = walked; i + 1 < parts.size(); ++i) {
        auto entry = TRY(find_entry(folder.get(), parts[i]));
        if (!entry.exists)
            return Error::win32(ERROR_PATH_NOT_FOUND);
        if (S_ISLNK(entry.status.st_mode) || !is_device_entry(entry.status))
            return Error::win32(ERROR_ACCESS_DENIED, "refusing a host link or special file inside the device");
        if (!S_ISDIR(entry.status.st_mode))
            return Error::win32(ERROR_PATH_NOT_FOUND);
        int next = openat(folder.get(), entry.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // Swapped for a link or a file since the look-up.
            if (errno == ENOTDIR || errno == ELOOP)
                return Error::win32(ERROR_ACCESS_DENIED, "refusing a host link inside the device");
            return Error::from_errno(errno);
        }
        folder = Fd(next);
        if (!location.host_relative.empty())
            location.host_relative += '/';
        location.host_relative += entry.name;
        if (keeps_folders)
            FolderCache::the().keep(parts, i + 1, folder.get(), location.host_relative);
    }

    auto leaf = TRY(find_entry(folder.get(), parts.back()));
    if (leaf.exists && !is_device_entry(leaf.status))
        return Error::win32(ERROR_ACCESS_DENIED, "refusing a host link or special file inside the device");
    location.exists = leaf.exists;
    location.status = leaf.status;
    location.name = std::move(leaf.name);
    if (!location.host_relative.empty())
        location.host_relative += '/';
    location.host_relative += location.name;
    location.folder = std::move(folder);
    return location;
}

ErrorOr<Fd> open_entry(const Location& location)
{
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; both kinds are then refused by the check below.
    int fd = openat(location.folder.get(), location.name.c_str(),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            return Error::win32(ERROR_ACCESS_DENIED, "refusing a host link inside the device");
        return Error::from_errno(errno);
    }
    Fd entry(fd);
    struct stat status;
    // Asks the opened descriptor and not location.status, which describes the entry as it was at
    // look-up time.
    if (fstat(fd, &status) != 0)
        return Error::from_errno(errno);
    if (!is_device_entry(status))
        return Error::win32(ERROR_ACCESS_DENIED, "refusing a special file inside the device");
    return entry;
}

ErrorOr<void> restat(Location& location)
{
    // Looks for the stored host name only, with no second search that ignores case. When the entry
    // is of a refused kind, exists and status are already updated as the error returns.
    if (fstatat(location.folder.get(), location.name.c_str(), &location.status, AT_SYMLINK_NOFOLLOW) == 0) {
        location.exists = true;
        if (!is_device_entry(location.status))
            return Error::win32(ERROR_ACCESS_DENIED, "refusing a host link or special file inside the device");
        return {};
    }
    if (errno != ENOENT)
        return Error::from_errno(errno);
    location.exists = false;
    return {};
}

} // namespace host::files

namespace host::paths {

// Works on the text alone and touches no file. "/NAND//a/./../b.txt" becomes "\NAND\b.txt": the
// empty parts and "." are dropped, and ".." removes "a".
ErrorOr<std::u16string> canonical(std::u16string_view device_path)
{
    if (device_path.empty())
        return Error::win32(ERROR_PATH_NOT_FOUND, "empty path");
    if (device_path.size() > MAX_PATH - 1)
        return Error::win32(ERROR_FILENAME_EXCED_RANGE);
    // A drive letter belongs to another machine's file system: the device has a single root.
    if (device_path.size() >= 2 && device_path[1] == u':')
        return Error::win32(ERROR_INVALID_NAME, "drive letters do not exist on the device");

    std::vector<std::u16string> parts;
    size_t start = 0;
    // A path ending in a separator yields one last empty part, which is skipped. Without a further
    // separator, start becomes size + 1 and ends the loop.
    while (start <= device_path.size()) {
        size_t end = device_path.find_first_of(u"\\/", start);
        if (end == std::u16string_view::npos)
            end = device_path.size();
        auto part = device_path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == u".")
            continue;
        // Resolving ".." here means locate() does not hand it to openat(), where it would climb to
        // the host's parent folder.
        if (part == u"..") {
            // ".." above the root stays at the root.
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        for (char16_t c : part) {
            if (files::is_forbidden_name_character(c))
                return Error::win32(ERROR_INVALID_NAME);
        }
        parts.emplace_back(part);
    }

    std::u16string out;
    for (auto& part : parts) {
        out += u'\\';
        out += part;
    }
    if (out.empty())
        out.push_back(u'\\');
    // Tested again because a path without a leading separator grows by one: MAX_PATH - 1
    // characters pass the first test and come out as MAX_PATH.
    if (out.size() > MAX_PATH - 1)
        return Error::win32(ERROR_FILENAME_EXCED_RANGE);
    return out;
}

ErrorOr<std::filesystem::path> to_host(std::u16string_view device_path)
{
    auto location = TRY(files::locate(device_path));
    // Appending an empty host_relative would leave a trailing separator on the path, so the root
    // is returned by itself.
    if (location.is_root)
        return fs_dir();
    return fs_dir() / location.host_relative;
}

// Matches three ASCII letters, a digit and a colon: "COM1:" passes, "COM10:" is too long.
// canonical() refuses the colon, so this question has to be asked before such a name is treated as
// a path.
bool is_stream_device_name(std::u16string_view name)
{
    if (name.size() != 5 || name[4] != u':' || name[3] < u'0' || name[3] > u'9')
        return false;
    for (size_t i = 0; i < 3; ++i) {
        char16_t c = name[i];
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')))
            return false;
    }
    return true;
}

} // namespace host::paths
