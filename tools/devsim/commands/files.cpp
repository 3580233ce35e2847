// push / pull: files between the host and the device. They go through the platform's own file calls
// with device paths, exactly as a device program's would, so the device's rules hold: a path cannot
// leave the device (".." stops at its root), read-only files cannot be overwritten, a file a program
// holds without sharing cannot be replaced. Armed fault points are left to the device's programs.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "command.h"
#include "host/faults.h"
#include "host/paths.h"
#include "host/text.h"
#include "windows.h"

namespace devsim {

namespace {

// Copies one file between host and device, a chunk of at most 1 MiB at a time, so memory use does
// not grow with the file. Both commands first switch off fault points for this process, bring the
// device path into canonical form, and then open both ends before the copy loop. The device end is
// a Win32 handle owned by DeviceFile, the host end a POSIX descriptor owned by a local Closer, so
// an early return closes whatever is open. Device errors are therefore read with GetLastError and
// host errors from errno.
constexpr DWORD k_chunk = 1024 * 1024;

// Sole owner of a handle; copying is deleted because two owners would close it twice. It also
// accepts INVALID_HANDLE_VALUE from a failed CreateFileW and then closes nothing, so callers test
// handle() straight after construction.
class DeviceFile {
public:
    explicit DeviceFile(HANDLE handle)
        : m_handle(handle)
    {
    }
    ~DeviceFile()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;
    HANDLE handle() const { return m_handle; }
    // Lets push release the file before the end of scope. Resetting the handle keeps the
    // destructor from closing it a second time.
    void close()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_handle;
};

// The error message carries the path as the user typed it, since there is no canonical form to
// show.
host::ErrorOr<std::u16string> canonical(const std::string& device_path)
{
    auto path = host::paths::canonical(host::from_utf8(device_path));
    if (path.is_error())
        return failure(device_path + ": " + describe_win32(path.error().code()));
    return path.release_value();
}

bool is_device_folder(const std::u16string& path)
{
    // The test for INVALID_FILE_ATTRIBUTES is needed: that value has all bits set, so the
    // directory bit alone would make a missing path look like a folder.
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

host::ErrorOr<int> push_command(Invocation& invocation)
{
    auto& args = invocation.args;
    if (args.size() != 2)
        return usage_error("push takes HOSTFILE DEVICEPATH");
    // Has to come before the first device file call, or an armed point could fire on this copy.
    host::faults::ignore_in_this_process();
    const std::string& host_file = args[0];
    // Opened before anything on the device is touched, so a mistyped host name neither creates
    // folders nor empties an existing device file.
    int input = ::open(host_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return failure("cannot open " + host_file + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { input };

    std::u16string target = TRY(canonical(args[1]));
    const std::string& given = args[1];
    // Looks at the typed text, not at target, for the closing separator. Such a path counts as a
    // folder even if it does not exist yet; make_parents then creates it.
    bool names_folder = !given.empty() && (given.back() == '\\' || given.back() == '/');
    if (names_folder || is_device_folder(target)) {
        auto name = std::filesystem::path(host_file).filename().string();
        // The root already ends in a backslash, so none is added there: a.bin goes to \a.bin, but
        // with target \NAND to \NAND\a.bin.
        target = (target == u"\\" ? target : target + u"\\") + host::from_utf8(name);
    }
    TRY(make_parents(target));

    // Share mode 0 keeps other opens out until the copy is done. CREATE_ALWAYS empties an existing
    // file at once.
    DeviceFile file(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.handle() == INVALID_HANDLE_VALUE)
        return failure("cannot write " + host::to_utf8(target) + ": " + describe_win32(GetLastError()));
    std::vector<uint8_t> buffer(k_chunk);
    uint64_t total = 0;
    for (;;) {
        ssize_t got = ::read(input, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failure("cannot read " + host_file + ": " + std::strerror(errno));
        if (got == 0)
            break;
        DWORD written = 0;
        if (!WriteFile(file.handle(), buffer.data(), DWORD(got), &written, nullptr) || written != DWORD(got)) {
            // Saved first, because closing and deleting may change the last error. The close must
            // precede DeleteFileW, as the handle was opened without delete sharing.
            DWORD error = GetLastError();
            // A cut copy would pass for the file pushed (a full storage stops a push half-way).
            file.close();
            DeleteFileW(target.c_str());
            return failure("cannot write " + host::to_utf8(target) + ": " + describe_win32(error));
        }
        total += uint64_t(got);
    }
    printf("%s: %llu bytes\n", host::to_utf8(target).c_str(), (unsigned long long)total);
    return 0;
}

host::ErrorOr<int> pull_command(Invocation& invocation)
{
    auto& args = invocation.args;
    if (args.size() != 2)
        return usage_error("pull takes DEVICEPATH HOSTFILE");
    host::faults::ignore_in_this_process();
    std::u16string source = TRY(canonical(args[0]));
    // Opened before the host file, so a missing source does not truncate an existing copy on the
    // host.
    DeviceFile file(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (file.handle() == INVALID_HANDLE_VALUE)
        return failure("cannot read " + host::to_utf8(source) + ": " + describe_win32(GetLastError()));

    std::filesystem::path host_file = args[1];
    std::error_code ec;
    // For a folder, the part after the last backslash is appended: \NAND\a.bin gives a.bin. With
    // ec, a failed check counts as "not a folder" instead of throwing.
    if (std::filesystem::is_directory(host_file, ec))
        host_file /= host::to_utf8(source.substr(source.rfind(u'\\') + 1));
    int output = ::open(host_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0)
        return failure("cannot create " + host_file.string() + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { output };

    std::vector<uint8_t> buffer(k_chunk);
    uint64_t total = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.handle(), buffer.data(), k_chunk, &got, nullptr))
            return failure("cannot read " + host::to_utf8(source) + ": " + describe_win32(GetLastError()));
        // A successful read of zero bytes marks the end of the file.
        if (got == 0)
            break;
        size_t done = 0;
        // write may take less than asked: if 1000000 of 1048576 bytes go out, the next turn sends
        // the remaining 48576.
        while (done < got) {
            ssize_t wrote = ::write(output, buffer.data() + done, got - done);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return failure("cannot write " + host_file.string() + ": " + std::strerror(errno));
            done += size_t(wrote);
        }
        total += got;
    }
    printf("%s: %llu bytes\n", host_file.c_str(), (unsigned long long)total);
    return 0;
}

} // namespace

DEVSIM_COMMAND(push, {
    .name = "push",
    .usage = "push HOSTFILE DEVICEPATH",
    .summary = "copy a host file onto the device",
    .help = "Copies HOSTFILE to DEVICEPATH (\\NAND\\TAVRO_Q8_FW.bin) through the device's own file calls,\n"
            "replacing an existing file. A DEVICEPATH that names a folder, or ends in \\, receives the file\n"
            "under its host name; missing folders on the way are created. The path stays inside the\n"
            "device (\\..\\x is \\x); a read-only file, or one a device program holds open without\n"
            "sharing, is not replaced. Prints the device path written and its size.",
    .handler = push_command,
});

DEVSIM_COMMAND(pull, {
    .name = "pull",
    .usage = "pull DEVICEPATH HOSTFILE",
    .summary = "copy a file from the device to the host",
    .help = "Copies the device file DEVICEPATH to HOSTFILE (or into HOSTFILE when it is a folder) through the\n"
            "device's own file calls. Prints the host file written and its size.",
    .handler = pull_command,
});

} // namespace devsim
