#include "launcher/usb_mode.h"

#include <cstring>

UsbClientList g_UsbClients;

namespace {

// The current client's name as IsUsbHostMode compares it: 20 characters with the terminator.
#define HOST_MODE_NAME_CHARS 20

HANDLE OpenUfn() { return CreateFileW(u"UFN1:", DEVACCESS_BUSNAMESPACE, 0, NULL, OPEN_EXISTING, 0, NULL); }

BOOL GetCurrentClient(HANDLE hUfn, UFN_CLIENT_INFO* pInfo, DWORD* pcbReturned)
{
    memset(pInfo, 0, sizeof(*pInfo));
    DWORD cbReturned = 0;
    BOOL bOk = DeviceIoControl(hUfn, IOCTL_UFN_GET_CURRENT_CLIENT, NULL, 0, pInfo, sizeof(*pInfo), &cbReturned, NULL);
    // The controller's name is used as text below, whatever it returned.
    pInfo->szName[UFN_CLIENT_NAME_CHARS - 1] = 0;
    if (pcbReturned)
        *pcbReturned = cbReturned;
    return bOk;
}

// Reads the key state record; FALSE when the device cannot be opened or read.
BOOL ReadKeyState(BYTE* pState)
{
    HANDLE hBtn = CreateFileW(u"BTN1:", 0, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hBtn == INVALID_HANDLE_VALUE)
        return FALSE;
    memset(pState, 0, KEY_STATE_SIZE);
    DWORD cbReturned = 0;
    BOOL bOk = DeviceIoControl(hBtn, IOCTL_BTN_GET_KEY_STATE, pState, KEY_STATE_SIZE, pState, KEY_STATE_SIZE,
        &cbReturned, NULL);
    CloseHandle(hBtn);
    return bOk;
}

BYTE KindOfClient(LPCWSTR pszName)
{
    if (wcscmp(pszName, u"Serial_Class") == 0)
        return USB_CLIENT_SERIAL;
    if (wcscmp(pszName, u"MtpClient") == 0)
        return USB_CLIENT_MTP;
    return USB_CLIENT_MASS_STORAGE;
}

} // namespace

BOOL IsUsbHostMode()
{
    // One open of "BTN1:" spans the whole check, as the key driver is asked first and released last.
    HANDLE hBtn = CreateFileW(u"BTN1:", 0, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hBtn == INVALID_HANDLE_VALUE)
        return FALSE;
    BYTE state[KEY_STATE_SIZE] = {};
    DWORD cbReturned = 0;
    BOOL bRead = DeviceIoControl(hBtn, IOCTL_BTN_GET_KEY_STATE, state, KEY_STATE_SIZE, state, KEY_STATE_SIZE,
        &cbReturned, NULL);
    BOOL bHostMode = FALSE;
    if (bRead && (state[KEY_CABLE_BYTE] & KEY_CABLE_BIT)) {
        // The cable is seen before the port has settled on its client.
        Sleep(50);
        WCHAR szName[HOST_MODE_NAME_CHARS];
        memset(szName, 0, sizeof(szName));
        HANDLE hUfn = OpenUfn();
        if (hUfn != INVALID_HANDLE_VALUE) {
            UFN_CLIENT_INFO info;
            if (GetCurrentClient(hUfn, &info, NULL))
                wcsncpy(szName, info.szName, HOST_MODE_NAME_CHARS - 1); // a longer name is cut, never spilled
            CloseHandle(hUfn);
        }
        bHostMode = _wcsicmp(szName, u"Mass_Storage_Class") == 0 || _wcsicmp(szName, u"MtpClient") == 0;
    }
    CloseHandle(hBtn);
    return bHostMode;
}

BOOL IsPowerKeyPressed()
{
    BYTE state[KEY_STATE_SIZE];
    if (!ReadKeyState(state))
        return FALSE;
    return (state[KEY_POWER_BYTE] & KEY_POWER_BIT) != 0;
}

BOOL BuildUsbClientList()
{
    if (g_UsbClients.bBuilt)
        return TRUE;
    // A list given up half-way is read again from its start.
    g_UsbClients.nCount = 0;
    HANDLE hUfn = OpenUfn();
    if (hUfn == INVALID_HANDLE_VALUE) {
        g_UsbClients.bBuilt = TRUE;
        return TRUE;
    }
    BOOL bBuilt = FALSE;
    DWORD cbReturned = 0;
    UFN_CLIENT_INFO info;
    if (DeviceIoControl(hUfn, IOCTL_UFN_ENUMERATE_AVAILABLE_CLIENTS_RESTART, NULL, 0, NULL, 0, &cbReturned, NULL)) {
        int nAvailable = 0;
        while (DeviceIoControl(hUfn, IOCTL_UFN_ENUMERATE_AVAILABLE_CLIENTS, NULL, 0, &info, sizeof(info), &cbReturned,
            NULL))
            ++nAvailable;
        // The list holds three clients; the controller may offer more, which are not kept.
        int nCount = nAvailable < USB_CLIENT_LIST_SIZE ? nAvailable : USB_CLIENT_LIST_SIZE;
        if (DeviceIoControl(hUfn, IOCTL_UFN_ENUMERATE_AVAILABLE_CLIENTS_RESTART, NULL, 0, NULL, 0, &cbReturned, NULL)) {
            bBuilt = TRUE;
            for (int i = 0; i < nCount; ++i) {
                UsbClientEntry* pEntry = &g_UsbClients.entries[i];
                memset(pEntry, 0, sizeof(*pEntry));
                if (!DeviceIoControl(hUfn, IOCTL_UFN_ENUMERATE_AVAILABLE_CLIENTS, NULL, 0, &pEntry->info,
                        sizeof(pEntry->info), &cbReturned, NULL)) {
                    NKDbgPrintfW(u"InitUSBSetup : IOCTL_UFN_ENUMERATE_AVAILABLE_CLIENTS(%d) Error.\r\n", i);
                    bBuilt = FALSE;
                    break;
                }
                pEntry->info.szName[UFN_CLIENT_NAME_CHARS - 1] = 0;
                pEntry->kind = KindOfClient(pEntry->info.szName);
                g_UsbClients.nCount = i + 1;
            }
        }
    }
    CloseHandle(hUfn);
    g_UsbClients.bBuilt = bBuilt;
    return bBuilt;
}

DWORD GetCurrentUsbMode()
{
    HANDLE hUfn = OpenUfn();
    if (hUfn == INVALID_HANDLE_VALUE)
        return USB_CLIENT_MASS_STORAGE;
    UFN_CLIENT_INFO info;
    DWORD cbReturned = 0;
    DWORD dwMode;
    // A controller that cannot tell its client is left alone, as one that cannot be opened.
    if (!GetCurrentClient(hUfn, &info, &cbReturned))
        dwMode = USB_CLIENT_MASS_STORAGE;
    else if (wcscmp(info.szName, u"Mass_Storage_Class") == 0)
        dwMode = USB_CLIENT_MASS_STORAGE;
    else if (wcscmp(info.szName, u"Serial_Class") == 0)
        dwMode = USB_CLIENT_SERIAL;
    else if (wcscmp(info.szName, u"MtpClient") == 0)
        dwMode = USB_CLIENT_MTP;
    else
        dwMode = cbReturned ? cbReturned : (DWORD)-1; // any other client, never taken for mass storage
    CloseHandle(hUfn);
    return dwMode;
}

void SwitchUsbClient(int i)
{
    // Only entries the controller listed can be made current.
    if (i < 0 || i >= g_UsbClients.nCount)
        return;
    HANDLE hUfn = OpenUfn();
    if (hUfn == INVALID_HANDLE_VALUE)
        return;
    UFN_CLIENT_INFO current;
    GetCurrentClient(hUfn, &current, NULL);
    LPCWSTR pszName = g_UsbClients.entries[i].info.szName;
    if (wcscmp(current.szName, pszName) != 0) {
        DWORD cbReturned = 0;
        if (DeviceIoControl(hUfn, IOCTL_UFN_CHANGE_CURRENT_CLIENT, (LPVOID)pszName, UFN_CLIENT_NAME_CHARS * sizeof(WCHAR),
                NULL, 0, &cbReturned, NULL))
            NKDbgPrintfW(u"Setting  to %s Mode.\r\n", pszName);
        else
            NKDbgPrintfW(u"False Setting to %s Mode..!!\r\n", pszName);
    }
    CloseHandle(hUfn);
}

void PrepareUsb()
{
    BuildUsbClientList();
    if (GetCurrentUsbMode() != USB_CLIENT_MASS_STORAGE)
        SwitchUsbClient(0);
}
