// C-style text reading of device files: _wfopen, fgetws and fwscanf. The bytes are narrow text in the
// device's ANSI code page; every conversion goes through MultiByteToWideChar(CP_ACP).
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <string>

#include "files/file.h"
#include "host/api.h"
#include "host/text.h"
#include "stdio_ce.h"
#include "winnls.h"

namespace {

// Opens device files as host FILE streams and reads them back as wide text. _wfopen turns the mode
// string into an OpenRequest, opens through host::files::open_file and wraps the descriptor with
// fdopen; errno_of translates a failed open for errno. fgetws and scan then gather raw bytes with
// getc, put back a byte they read but do not use, and pass the result to convert. whole_characters
// tells them whether the bytes so far end between two characters. Between calls the only state is
// the stream itself, its position and pushed-back byte included.
int errno_of(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    default:
        return EIO;
    }
}

// Characters of `bytes` when they form whole characters of the ANSI code page, else -1.
int whole_characters(const std::string& bytes)
{
    // MultiByteToWideChar rejects a length of zero, so without this an empty string would count as
    // broken text.
    if (bytes.empty())
        return 0;
    int count = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()), nullptr, 0);
    return count > 0 ? count : -1;
}

// Converts into `out` (room for `room` characters and a terminator).
int convert(const std::string& bytes, WCHAR* out, int room)
{
    // A failed conversion returns 0, which leaves `out` an empty string.
    int count = bytes.empty() ? 0 : MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), out, room);
    if (count < 0)
        count = 0;
    // Given an explicit byte count, MultiByteToWideChar writes no terminator. At a full `room`
    // this is out[room], hence the extra element the caller must provide.
    out[count] = 0;
    return count;
}

// Compares directly instead of calling isspace, so the locale has no influence and EOF is simply
// not a space.
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_space(WCHAR c) { return c < 0x80 && is_space(int(c)); }

// Reads one byte too far to find the end of the spaces and puts it back, so the next getc returns
// the first byte that is not a space.
void skip_spaces(FILE* stream)
{
    int c;
    while ((c = getc(stream)) != EOF && is_space(c)) { }
    if (c != EOF)
        ungetc(c, stream);
}

} // namespace

FILE* _wfopen(const WCHAR* filename, const WCHAR* mode)
{
    API_ENTRY();
    if (!filename || !mode) {
        errno = EINVAL;
        return host::fail(ERROR_INVALID_PARAMETER, nullptr);
    }
    auto mode_text = host::wide_view(mode);
    bool plus = mode_text.find(u'+') != std::u16string_view::npos;
    host::files::OpenRequest request;
    // FILE_SHARE_DELETE is left out, so the file cannot be deleted or renamed while the stream is
    // open.
    request.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    std::string host_mode;
    // Only the first letter and a '+' anywhere count; other letters are ignored. "rb+" thus opens
    // like "r+". An empty mode becomes 0 and ends in the default case.
    switch (mode_text.empty() ? 0 : mode_text[0]) {
    case u'r':
        request.access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
        request.disposition = OPEN_EXISTING;
        host_mode = plus ? "r+" : "r";
        break;
    case u'w':
        request.access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
        // The truncation has to happen in this open, because fdopen does not truncate, not even
        // for "w".
        request.disposition = CREATE_ALWAYS;
        host_mode = plus ? "w+" : "w";
        break;
    case u'a':
        request.access = plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
        // Existing content is kept; the "a" given to fdopen is what sends writes to the end.
        request.disposition = OPEN_ALWAYS;
        host_mode = plus ? "a+" : "a";
        break;
    default:
        errno = EINVAL;
        return host::fail(ERROR_INVALID_PARAMETER, nullptr);
    }
    auto opened = host::files::open_file(host::wide_view(filename), request);
    if (opened.is_error()) {
        errno = errno_of(opened.error().code());
        return host::fail(opened.error(), nullptr);
    }
    // The stream takes the descriptor over, and with it the open's share-mode record.
    auto fd = opened.value().file->release_fd();
    FILE* stream = fdopen(fd.get(), host_mode.c_str());
    if (!stream)
        return host::fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    // Given up only once fdopen has succeeded: from here fclose closes the descriptor, while on
    // the failure path above `fd` still owns it.
    fd.release();
    host::set_last_error(ERROR_SUCCESS);
    return stream;
}

// `count` includes the terminator, and the limit is applied to bytes, not characters: with a count
// of 5 at most 4 bytes are read, which is two double-byte characters. Longer lines continue in the
// next call. When the stream ends before any byte, the result is null and the buffer is left
// untouched.
WCHAR* fgetws(WCHAR* buffer, int count, FILE* stream)
{
    API_ENTRY();
    if (!buffer || count <= 0 || !stream) {
        errno = EINVAL;
        return nullptr;
    }
    std::string bytes;
    bool line_ended = false;
    while (int(bytes.size()) < count - 1) {
        int c = getc(stream);
        if (c == EOF)
            break;
        // CR LF becomes a single LF. A CR followed by anything else stays in the text, and the
        // byte after it goes back.
        if (c == '\r') {
            int next = getc(stream);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                ungetc(next, stream);
        }
        bytes += char(c);
        if (c == '\n') {
            line_ended = true;
            break;
        }
    }
    // A count of 1 reads nothing and still succeeds with an empty string.
    if (bytes.empty() && count > 1)
        return nullptr;
    // Cut at the limit in the middle of a double-byte character: leave its first byte for the next call.
    if (!line_ended && whole_characters(bytes) < 0 && bytes.size() > 1) {
        // With a count of 6 and double-byte text, 5 bytes are read: two characters and the first
        // byte of a third, which goes back and leaves 4. The cast matters because a negative char,
        // 0xFF above all, could be taken for EOF. At least one byte is kept so that every call
        // advances.
        ungetc(static_cast<unsigned char>(bytes.back()), stream);
        bytes.pop_back();
    }
    convert(bytes, buffer, count - 1);
    return buffer;
}

namespace {

// Returns the number of values stored. Each %s takes a WCHAR* and each %d an int* from `args`; a
// conversion with '*' takes none.
int scan(FILE* stream, const WCHAR* format, va_list args)
{
    int stored = 0;
    bool converted_any = false;
    // EOF is reported only if the input ends before the first conversion. Suppressed ones count
    // too: "%*d %d" on "5" returns 0.
    auto input_failure = [&] { return converted_any ? stored : EOF; };

    for (const WCHAR* f = format; *f; ++f) {
        // White space in the format matches any amount in the input, none included.
        if (is_space(*f)) {
            skip_spaces(stream);
            continue;
        }
        if (*f != u'%' || f[1] == u'%') {
            if (*f == u'%')
                ++f;
            int c = getc(stream);
            if (c == EOF)
                return input_failure();
            // FIXME: literal text outside ASCII is not matched (no format needs it yet).
            if (*f >= 0x80 || c != int(*f)) {
                ungetc(c, stream);
                return stored;
            }
            continue;
        }
        ++f;
        bool suppress = false;
        if (*f == u'*') {
            suppress = true;
            ++f;
        }
        // 0 stands for no width given.
        size_t width = 0;
        while (*f >= u'0' && *f <= u'9')
            width = width * 10 + size_t(*f++ - u'0');
        while (*f == u'l' || *f == u'h')
            ++f;

        switch (*f) {
        case u's': {
            skip_spaces(stream);
            std::string bytes;
            int c;
            while ((c = getc(stream)) != EOF) {
                // The width counts characters, so the bytes are measured before each new one is
                // added. Halfway through a double-byte character the measure is -1, never equal to
                // the width, so its second byte is still taken.
                if (is_space(c) || (width && whole_characters(bytes) == int(width))) {
                    ungetc(c, stream);
                    break;
                }
                bytes += char(c);
            }
            if (bytes.empty())
                return input_failure();
            converted_any = true;
            if (!suppress) {
                auto* out = va_arg(args, WCHAR*);
                // Without a width the whole word is stored, so the caller's buffer must hold it
                // and the terminator.
                int room = width ? int(width)
                                 : MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
                convert(bytes, out, room);
                ++stored;
            }
            break;
        }
        case u'd': {
            skip_spaces(stream);
            size_t limit = width ? width : SIZE_MAX;
            std::string digits;
            int c = getc(stream);
            if (c == EOF)
                return input_failure();
            // The sign uses up width: "%2d" on "-15" collects "-1", puts the 5 back and stores -1.
            if ((c == '-' || c == '+') && digits.size() < limit) {
                digits += char(c);
                c = getc(stream);
            }
            while (c != EOF && c >= '0' && c <= '9' && digits.size() < limit) {
                digits += char(c);
                c = getc(stream);
            }
            if (c != EOF)
                ungetc(c, stream);
            // No digits is a mismatch, not the end of input, so the count so far is returned. A
            // sign already read stays consumed.
            if (digits.empty() || digits == "-" || digits == "+")
                return stored;
            converted_any = true;
            long long value = std::strtoll(digits.c_str(), nullptr, 10);
            // Numbers outside int are clamped: "9999999999" gives INT_MAX. strtoll itself stops at
            // the limits of long long.
            if (value > INT_MAX)
                value = INT_MAX;
            if (value < INT_MIN)
                value = INT_MIN;
            if (!suppress) {
                *va_arg(args, int*) = int(value);
                ++stored;
            }
            break;
        }
        // Also reached when the format ends right after '%', which keeps the loop from stepping
        // past the terminator.
        default:
            // A conversion this reader does not know ends the scan.
            return stored;
        }
    }
    return stored;
}

} // namespace

int fwscanf(FILE* stream, const WCHAR* format, ...)
{
    API_ENTRY();
    if (!stream || !format) {
        errno = EINVAL;
        return EOF;
    }
    va_list args;
    va_start(args, format);
    int result = scan(stream, format, args);
    va_end(args);
    return result;
}
