/*
 * Packs the regular files of one folder, without its subfolders, into a new zip archive. The paths
 * are collected and sorted first, then each file is copied through one shared buffer into an entry
 * of its own. The first failure stops the copying, but the open entry and the archive are still
 * closed before the error is returned.
 */
#include "view/folder_zip.h"

#include <minizip/zip.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <vector>

namespace devsim::view {

host::ErrorOr<void> zip_folder(const std::filesystem::path& folder, const std::filesystem::path& zip)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    zipFile archive = zipOpen64(zip.c_str(), APPEND_STATUS_CREATE);
    if (!archive)
        return host::Error::win32(ERROR_GEN_FAILURE, "cannot make " + zip.string());
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (auto& file : files) {
        zip_fileinfo info {};
        std::time_t now = std::time(nullptr);
        std::tm local {};
        localtime_r(&now, &local);
        info.tmz_date = { uInt(local.tm_sec), uInt(local.tm_min), uInt(local.tm_hour), uInt(local.tm_mday), uInt(local.tm_mon),
            uInt(local.tm_year + 1900) };
        std::string name = file.filename().string();
        ok = zipOpenNewFileInZip64(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0) == ZIP_OK;
        std::ifstream input(file, std::ios::binary);
        // The last read comes up short and ends the loop, yet its bytes still count: 100000 bytes
        // are written as 65536 and then 34464.
        while (ok && input) {
            input.read(buffer.data(), std::streamsize(buffer.size()));
            if (input.gcount() > 0)
                ok = zipWriteInFileInZip(archive, buffer.data(), unsigned(input.gcount())) == ZIP_OK;
        }
        // The close stands left of && so that it runs even after a failed write.
        ok = zipCloseFileInZip(archive) == ZIP_OK && ok;
        if (!ok)
            break;
    }
    ok = zipClose(archive, nullptr) == ZIP_OK && ok;
    if (!ok)
        return host::Error::win32(ERROR_WRITE_FAULT, "cannot write " + zip.string());
    return {};
}

} // namespace devsim::view
