/*
 * Turns host errno values into Win32 error codes and builds Error objects that carry the code with
 * a readable text. Several errno values share one code, so the text keeps detail that the code
 * loses.
 */
#include "host/error.h"

#include <cstring>

#include "winerror.h"

namespace host {

DWORD win32_from_errno(int err)
{
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    // open_device_file() reports links and files that are not regular as ELOOP, so they come out
    // as a refusal of access.
    case ELOOP:
        return ERROR_ACCESS_DENIED;
    case ESPIPE:
        return ERROR_SEEK;
    case EIO:
        return ERROR_GEN_FAILURE;
    case ENOEXEC:
        return ERROR_BAD_EXE_FORMAT;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case ENOTSUP:
        return ERROR_NOT_SUPPORTED;
    case EXDEV:
        return ERROR_NOT_SUPPORTED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// With text "state.db" and ENOENT the result reads "state.db: " and then the system's message;
// without text, the message stands alone.
Error Error::from_errno(int err, std::string text)
{
    if (text.empty())
        text = std::strerror(err);
    else
        text += std::string(": ") + std::strerror(err);
    return Error(win32_from_errno(err), std::move(text));
}

std::string Error::describe() const
{
    if (!m_text.empty())
        return m_text;
    // Without text, code 5 reads "error 5".
    return "error " + std::to_string(m_code);
}

} // namespace host
