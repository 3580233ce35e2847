#include "launcher/extract_updater.h"

#include "engine/firmware_package.h"

int ExtractUpdater(LPCWSTR pszPackagePath, LPCWSTR pszProgramPath, LPCWSTR pszModel)
{
    if (!pszPackagePath || !pszProgramPath || !pszModel)
        return EXTRACT_MISSING_ARGUMENT;

    HANDLE hPackage = CreateFileW(pszPackagePath, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hPackage == INVALID_HANDLE_VALUE)
        return EXTRACT_CANNOT_OPEN;

    DWORD dwSizeHigh = 0;
    SetLastError(NO_ERROR); // INVALID_FILE_SIZE is also a size; only the last error tells them apart
    DWORD dwSize = GetFileSize(hPackage, &dwSizeHigh);
    if ((dwSize == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) || dwSizeHigh != 0 || dwSize < PACKAGE_HEADER_SIZE) {
        CloseHandle(hPackage);
        return EXTRACT_BAD_SIZE;
    }

    PackageHeader header;
    DWORD cbRead = 0;
    if (!ReadFile(hPackage, &header, sizeof(header), &cbRead, NULL) || cbRead != sizeof(header)) {
        CloseHandle(hPackage);
        return EXTRACT_CANNOT_READ_HEADER;
    }
    if (dwSize - PACKAGE_HEADER_SIZE != header.dataLength) {
        CloseHandle(hPackage);
        return EXTRACT_BAD_SIZE;
    }
    if (!IsModelText(header, pszModel)) {
        CloseHandle(hPackage);
        return EXTRACT_WRONG_MODEL;
    }
    // A program longer than what follows the header can never be read whole: it is refused before a
    // buffer of that size is asked for.
    if (header.programLength > header.dataLength) {
        CloseHandle(hPackage);
        return EXTRACT_CANNOT_READ_PROGRAM;
    }

    // A zero-byte allocation may come back NULL; an empty program still gets its (empty) file.
    BYTE* pProgram = (BYTE*)LocalAlloc(LMEM_FIXED, header.programLength ? header.programLength : 1);
    if (!pProgram) {
        CloseHandle(hPackage);
        return EXTRACT_NO_MEMORY;
    }
    cbRead = 0;
    BOOL bRead = ReadFile(hPackage, pProgram, header.programLength, &cbRead, NULL);
    CloseHandle(hPackage);
    if (!bRead || cbRead != header.programLength) {
        LocalFree(pProgram);
        return EXTRACT_CANNOT_READ_PROGRAM;
    }

    HANDLE hProgram = CreateFileW(pszProgramPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hProgram == INVALID_HANDLE_VALUE) {
        LocalFree(pProgram);
        return EXTRACT_CANNOT_CREATE;
    }
    DWORD cbWritten = 0;
    BOOL bWritten = WriteFile(hProgram, pProgram, header.programLength, &cbWritten, NULL);
    CloseHandle(hProgram);
    LocalFree(pProgram);
    if (!bWritten || cbWritten != header.programLength) {
        // A partial program must never be started by anyone.
        DeleteFileW(pszProgramPath);
        return EXTRACT_CANNOT_WRITE;
    }
    return EXTRACT_OK;
}
