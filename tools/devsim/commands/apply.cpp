// apply: runs the update engine on a package of the device the way fwupgrader does, but without a
// window: the message table from the device's default language, the product identifier from the
// registry, Initialize, GetHeader and the worker; every notification the worker sends becomes one
// line on standard output, and messages the user would acknowledge are acknowledged at once.
#include <cstdio>
#include <string>

#include "command.h"
#include "engine/firmware.h"
#include "host/text.h"
#include "engine/message_catalogue.h"

namespace devsim {

namespace {

// Set by the worker when it posts WM_FW_DONE, read after it has ended.
bool s_done = false;

// Message texts are printed on one line: their line feeds are written as "\n".
std::string one_line(LPCWSTR text)
{
    std::string out;
    for (char c : host::to_utf8(text ? std::u16string_view(text) : std::u16string_view()))
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

void print_line(const std::string& line)
{
    // One line at a time, so that whoever follows the output sees the update as it goes.
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// Stands in for the window. Runs on the worker's thread; returning acknowledges the message, so a
// notice (kind 1) or the restart notice (kind 3) lets the worker carry on at once.
LRESULT receive_sent(HWND, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_FW_PROGRESS)
        print_line("progress " + std::to_string(static_cast<long>(lparam)));
    else if (message == WM_FW_ERROR)
        print_line("error " + std::to_string(wparam) + " " + one_line(reinterpret_cast<LPCWSTR>(lparam)));
    return 0;
}

BOOL receive_posted(HWND, UINT message, WPARAM, LPARAM)
{
    if (message == WM_FW_DONE) {
        s_done = true;
        print_line("done");
    }
    return TRUE;
}

int refuse(int message)
{
    print_line("refused " + std::to_string(message) + " " + one_line(g_pMessageTable[message]));
    return 2;
}

// The device's USB product identifier, read as the updater reads it at start; nullopt when the value
// is missing or not a DWORD.
std::optional<DWORD> read_product_id()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\USB\\FunctionDrivers\\Mass_Storage_Class", 0, 0, &key)
        != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    LONG result = RegQueryValueExW(key, u"idProduct", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value))
        return std::nullopt;
    return value;
}

bool is_supported_product(DWORD product)
{
    return ModelForProduct(product) != nullptr;
}

host::ErrorOr<int> apply_command(Invocation& invocation)
{
    if (invocation.args.size() != 1)
        return usage_error("apply takes one argument: the package's device path");
    std::u16string package = host::from_utf8(invocation.args[0]);

    SelectMessageTable();
    auto product = read_product_id();
    if (!product || !is_supported_product(*product))
        return refuse(MSG_WRONG_DEVICE);
    g_dwProductId = *product;

    g_pfnFirmSend = receive_sent;
    g_pfnFirmPost = receive_posted;
    g_pFirmware = new CFirmware();
    int initialized = g_pFirmware->Initialize(nullptr, package.c_str());
    // Told apart from a package that cannot be opened at all: the user is to wait, not to look for it.
    bool package_in_use = initialized == MSG_CANNOT_OPEN_FIRMWARE && GetLastError() == ERROR_SHARING_VIOLATION;
    int status;
    if (package_in_use) {
        print_line("busy the package is in use by another program (an update may be in progress)");
        status = 2;
    } else if (initialized != FW_PACKAGE_READY) {
        status = refuse(initialized);
    } else if (!g_pFirmware->GetHeader()) {
        status = refuse(MSG_INCORRECT_FIRMWARE);
    } else if (!g_pFirmware->StartThread() && GetLastError() == ERROR_BUSY) {
        print_line("busy an update is in progress on this device");
        status = 2;
    } else if (!g_pFirmware->m_hThread) {
        // What the updater shows when its worker cannot be started.
        receive_sent(nullptr, WM_FW_ERROR, FW_ERROR_FATAL, reinterpret_cast<LPARAM>(g_pMessageTable[MSG_CANNOT_START_UPGRADE]));
        status = 1;
    } else {
        status = -1; // decided once the worker has ended
    }
    // Waits for the worker, then closes the package if it is still open.
    delete g_pFirmware;
    if (status < 0)
        status = s_done ? 0 : 1;
    return status;
}

// The help text, with the product identifiers the engine takes packages for.
const std::string& apply_help()
{
    static const std::string text = [] {
        std::string products;
        for (const SupportedProduct& product : g_SupportedProducts) {
            char id[16];
            snprintf(id, sizeof id, "0x%04X", unsigned(product.productId));
            products += (products.empty() ? "" : ", ") + std::string(id);
        }
        return "Runs the update engine on the package at DEVICEPATH (e.g. \\NAND\\TAVRO_Q8_FW.bin) as the\n"
               "updater does after the user's OK: checksum, then the sections, the retry after a failure, and on\n"
               "success the removal of HKLM\\TAVRO\\CONFIG and of the package. The messages are those of the\n"
               "device's default language; the product identifier is HKLM\\Drivers\\USB\\FunctionDrivers\\\n"
               "Mass_Storage_Class \"idProduct\". Prints one line per notification of the engine:\n"
               "  progress N           the overall percent\n"
               "  error KIND TEXT      a message shown (line feeds written as \\n); kind 1 a notice, 3 the restart\n"
               "                       notice (both acknowledged at once), 2 the update has failed\n"
               "  done                 the update has completed\n"
               "A package refused before the update starts prints `refused INDEX TEXT` with the message the\n"
               "updater would show (4, 5 or 8; 15 when the device's product identifier is missing or not one\n"
               "of "
            + products
            + ").\n"
              "One update runs at a time on a device: while another is in progress (devsim apply or the\n"
              "updater), or another program holds the package open, it prints `busy TEXT` and changes nothing.\n"
              "Exit status: 0 after `done`, 1 when the engine ended without it, 2 when refused or busy.\n"
              "Armed fault points apply to the engine's calls (devsim fault add ...).";
    }();
    return text;
}

} // namespace

DEVSIM_COMMAND(apply, {
    .name = "apply",
    .usage = "apply DEVICEPATH",
    .summary = "run the update engine on a package, without a window",
    .help = apply_help(),
    .handler = apply_command,
});

} // namespace devsim
