// The version of the software now on the device, shown on the confirmation screen beside the
// package's. The application writes its version record when it is installed; older installations
// only have the OEM strings in the registry.
#include "updater/installed_version.h"

#include <cstring>

namespace {

const WCHAR c_szVersionRecord[] = u"\\Program Files\\TavroApp\\TR_PROGRAMVER.dat";
const WCHAR c_szDefaultVersion[] = u"0.00";
const WCHAR c_szDefaultBuildDate[] = u"00000000";

// The widths keep each word inside its buffer (VERSION_CCH and BUILD_DATE_CCH with the terminator).
// A longer version leaves its rest in front of "ProgramBuildDate=", so the record does not match
// and the registry is asked; a longer date is cut at the buffer.
const WCHAR c_szRecordFormat[] = u"ProgramVersion=%5s\nProgramBuildDate=%9s";

BOOL ReadVersionRecord(WCHAR szVersion[VERSION_CCH], WCHAR szBuildDate[BUILD_DATE_CCH])
{
    if (GetFileAttributesW(c_szVersionRecord) == INVALID_FILE_ATTRIBUTES)
        return FALSE;
    FILE* pFile = _wfopen(c_szVersionRecord, u"rt");
    if (!pFile)
        return FALSE;
    WCHAR szReadVersion[VERSION_CCH] = {};
    WCHAR szReadDate[BUILD_DATE_CCH] = {};
    int nFields = fwscanf(pFile, c_szRecordFormat, szReadVersion, szReadDate);
    fclose(pFile);
    if (nFields != 2)
        return FALSE;
    memcpy(szVersion, szReadVersion, sizeof(szReadVersion));
    memcpy(szBuildDate, szReadDate, sizeof(szReadDate));
    return TRUE;
}

// Reads a text value into cch characters; the text is cut inside the buffer, never left without
// its terminator, whatever the registry holds.
BOOL ReadText(HKEY hKey, LPCWSTR pszValue, LPWSTR pszText, DWORD cch)
{
    DWORD dwType = 0;
    DWORD cbData = cch * sizeof(WCHAR);
    if (RegQueryValueExW(hKey, pszValue, NULL, &dwType, (LPBYTE)pszText, &cbData) != ERROR_SUCCESS
        || dwType != REG_SZ)
        return FALSE;
    DWORD cchRead = cbData / sizeof(WCHAR);
    pszText[cchRead < cch ? cchRead : cch - 1] = 0;
    return TRUE;
}

} // namespace

void GetInstalledVersion(WCHAR szVersion[VERSION_CCH], WCHAR szBuildDate[BUILD_DATE_CCH])
{
    wcscpy(szVersion, c_szDefaultVersion);
    wcscpy(szBuildDate, c_szDefaultBuildDate);

    if (ReadVersionRecord(szVersion, szBuildDate))
        return;

    HKEY hKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"TAVRO\\OEMSTRINGS", 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return;
    if (!ReadText(hKey, u"OEMBuildVersion", szVersion, VERSION_CCH))
        wcscpy(szVersion, c_szDefaultVersion);
    if (!ReadText(hKey, u"OEMBuildDate", szBuildDate, BUILD_DATE_CCH))
        wcscpy(szBuildDate, c_szDefaultBuildDate);
    RegCloseKey(hKey);
}
