// FindFirstFileW / FindNextFileW / FindClose: a search is a snapshot of the matching entries of one
// folder, taken at FindFirstFileW, sorted by name (the host's own listing order is arbitrary).
// Host entries that cannot exist on the device (links, special files, names the device forbids or
// that are not valid text) are not listed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "files/attributes.h"
#include "files/fd.h"
#include "files/location.h"
#include "host/api.h"
#include "host/handles.h"
#include "host/paths.h"
#include "host/text.h"

namespace host::files {

namespace {

// Holds the finished result list and a cursor that only moves forward. FindFirstFileW takes the
// first entry through the same next() as FindNextFileW, so neither needs to know the position, and
// later changes in the folder do not show up.
class FindSearch final : public KernelObject {
public:
    explicit FindSearch(std::vector<WIN32_FIND_DATAW> found)
        : m_found(std::move(found))
    {
    }
    ObjectKind kind() const override { return ObjectKind::FindSearch; }

    bool next(WIN32_FIND_DATAW& data)
    {
        // Reading and advancing m_next must be one step, or two threads sharing a handle could get
        // the same entry twice.
        std::lock_guard guard(m_lock);
        // At the end the caller's data is left untouched, and further calls keep returning false.
        if (m_next >= m_found.size())
            return false;
        data = m_found[m_next++];
        return true;
    }

private:
    std::mutex m_lock;
    std::vector<WIN32_FIND_DATAW> m_found;
    size_t m_next { 0 };
};

// `*` matches any run of characters, `?` exactly one; letters match without regard to case.
bool matches(std::u16string_view pattern, std::u16string_view name)
{
    // `star` is the last `*` passed and `resume` the place in the name where its run currently
    // ends. On a mismatch that run grows by one character and matching restarts behind the star.
    // For "*ab" against "aab", the first try fails at the second "a", resume becomes 1, and "ab"
    // then matches. Earlier stars never need another try.
    size_t p = 0, n = 0, star = std::u16string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || fold_case(pattern[p]) == fold_case(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = n;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "a*" accepts "a"; any other remainder means the name
    // was too short.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

FILETIME file_time(const struct timespec& time)
{
    // 100-nanosecond steps since 1 January 1601.
    uint64_t ticks = (uint64_t(time.tv_sec) + 11644473600ull) * 10000000ull + uint64_t(time.tv_nsec) / 100;
    // The Unix epoch gives 116444736000000000 ticks, split into low 0xD53E8000 and high
    // 0x019DB1DE.
    return FILETIME { DWORD(ticks), DWORD(ticks >> 32) };
}

// Returns nothing for an entry the device could not show or that cannot be opened; a wildcard
// search then leaves it out instead of failing.
std::optional<WIN32_FIND_DATAW> describe(int folder, const std::string& host_name)
{
    auto name = from_utf8(host_name);
    // The round trip detects host names that are not valid UTF-8, as their bytes do not come back
    // the same. The length limit leaves room in cFileName for the terminator.
    if (name.empty() || name.size() >= MAX_PATH || to_utf8(name) != host_name)
        return std::nullopt;
    for (char16_t c : name) {
        if (is_forbidden_name_character(c))
            return std::nullopt;
    }
    // The entry may be anything on the host: O_NOFOLLOW makes a link fail, and O_NONBLOCK keeps a
    // pipe from blocking the open. The kind is then checked on the open descriptor, so status and
    // attributes describe the same object.
    int fd = openat(folder, host_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    Fd entry(fd);
    struct stat status;
    if (fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)))
        return std::nullopt;
    WIN32_FIND_DATAW data {};
    data.dwFileAttributes = attributes_of(fd, status);
    // The modification time stands in for the creation time, so the two are equal.
    data.ftCreationTime = file_time(status.st_mtim);
    data.ftLastAccessTime = file_time(status.st_atim);
    data.ftLastWriteTime = file_time(status.st_mtim);
    // Folders keep the size 0 from the initialisation above.
    if (S_ISREG(status.st_mode)) {
        data.nFileSizeHigh = DWORD(uint64_t(status.st_size) >> 32);
        data.nFileSizeLow = DWORD(uint64_t(status.st_size));
    }
    // No terminator is copied; the zeroed structure supplies it.
    std::copy(name.begin(), name.end(), data.cFileName);
    return data;
}

// A success holds at least one entry, because finding none is ERROR_FILE_NOT_FOUND; FindFirstFileW
// relies on this.
ErrorOr<std::vector<WIN32_FIND_DATAW>> search(std::u16string_view pattern_path)
{
    // Wildcards count only in the last component. In "\a*\b.txt" the leaf is plain, and locate()
    // refuses the star in the folder name.
    auto separator = pattern_path.find_last_of(u"\\/");
    auto leaf = separator == std::u16string_view::npos ? pattern_path : pattern_path.substr(separator + 1);
    bool has_wildcard = leaf.find_first_of(u"*?") != std::u16string_view::npos;

    std::vector<WIN32_FIND_DATAW> found;
    if (!has_wildcard) {
        // A plain name (also "." or ".."): the entry it names, if any.
        auto location = TRY(locate(pattern_path));
        // The root has no entry of its own to report, and a trailing separator, as in "\Temp\",
        // leaves an empty leaf that names nothing.
        if (location.is_root || !location.exists || leaf.empty())
            return Error::win32(ERROR_FILE_NOT_FOUND);
        if (auto data = describe(location.folder.get(), location.name))
            found.push_back(*data);
        if (found.empty())
            return Error::win32(ERROR_FILE_NOT_FOUND);
        return found;
    }

    // Only the folder part goes through locate() below, so the length of the whole pattern and the
    // characters of the leaf are checked here.
    if (pattern_path.size() > MAX_PATH - 1)
        return Error::win32(ERROR_FILENAME_EXCED_RANGE);
    for (char16_t c : leaf) {
        if (c != u'*' && c != u'?' && is_forbidden_name_character(c))
            return Error::win32(ERROR_INVALID_NAME);
    }
    // "*.*" means every name; taken literally it would miss names without a dot, such as "README".
    std::u16string pattern(leaf == u"*.*" ? u"*" : leaf);
    // The separator stays in the folder part, so "\*.txt" searches "\" and not an empty path. A
    // bare "*.txt" searches the root too.
    auto folder_path = separator == std::u16string_view::npos ? std::u16string_view(u"\\") : pattern_path.substr(0, separator + 1);
    auto location = TRY(locate(folder_path));
    // locate() succeeds for a missing last component, so this catches both a missing folder and a
    // plain file in its place.
    if (!location.is_directory())
        return Error::win32(ERROR_PATH_NOT_FOUND);

    int listing_fd = openat(location.folder.get(), location.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (listing_fd < 0)
        return Error::from_errno(errno, "cannot list a folder");
    // closedir() will close listing_fd, but describe() still needs the folder afterwards, hence
    // the duplicate.
    Fd folder(dup(listing_fd));
    DIR* listing = fdopendir(listing_fd);
    // Once fdopendir() succeeds the stream owns listing_fd; if it failed, the descriptor must be
    // closed directly.
    if (!listing || !folder.valid()) {
        if (listing)
            closedir(listing);
        else
            ::close(listing_fd);
        return Error::win32(ERROR_NOT_ENOUGH_MEMORY);
    }
    std::vector<std::string> names;
    while (auto* dirent = readdir(listing)) {
        std::string_view name = dirent->d_name;
        if (name != "." && name != ".." && matches(pattern, from_utf8(name)))
            names.emplace_back(name);
    }
    closedir(listing);
    for (auto& name : names) {
        // An entry deleted since the listing fails to open and drops out quietly.
        if (auto data = describe(folder.get(), name))
            found.push_back(*data);
    }
    if (found.empty())
        return Error::win32(ERROR_FILE_NOT_FOUND);
    std::sort(found.begin(), found.end(), [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
        return fold_case(wide_view(a.cFileName)) < fold_case(wide_view(b.cFileName));
    });
    return found;
}

} // namespace

} // namespace host::files

using host::HandleTable;
using host::ObjectKind;
using host::files::FindSearch;

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData)
{
    API_ENTRY();
    if (!lpFileName || !lpFindFileData)
        return host::fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    auto found = host::files::search(host::wide_view(lpFileName));
    if (found.is_error())
        return host::fail(found.error(), INVALID_HANDLE_VALUE);
    auto search = std::make_shared<FindSearch>(found.release_value());
    // The result needs no check, since a successful search is not empty.
    search->next(*lpFindFileData);
    return HandleTable::the().add(std::move(search));
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData)
{
    API_ENTRY();
    auto search = HandleTable::the().get_as<FindSearch>(hFindFile, ObjectKind::FindSearch);
    if (!search)
        return host::fail(ERROR_INVALID_HANDLE, FALSE);
    if (!lpFindFileData)
        return host::fail(ERROR_INVALID_PARAMETER, FALSE);
    // ERROR_NO_MORE_FILES is the normal end of a search; callers use it to tell the end from a bad
    // handle or argument.
    if (!search->next(*lpFindFileData))
        return host::fail(ERROR_NO_MORE_FILES, FALSE);
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile)
{
    API_ENTRY();
    // The kind is checked first, so a file handle passed by mistake is refused and stays open.
    if (!HandleTable::the().get_as<FindSearch>(hFindFile, ObjectKind::FindSearch) || !HandleTable::the().close(hFindFile))
        return host::fail(ERROR_INVALID_HANDLE, FALSE);
    return TRUE;
}
