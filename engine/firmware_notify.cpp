#include "engine/firmware_notify.h"

#if __has_include("winuser.h")
#include "winuser.h"

PFN_FW_SEND g_pfnFirmSend = SendMessageW;
PFN_FW_POST g_pfnFirmPost = PostMessageW;
#else
// FIXME: the window system is not there yet; until it is, a notification without a receiver put in
// place by the caller goes nowhere.
static LRESULT NoWindowSend(HWND, UINT, WPARAM, LPARAM) { return 0; }
static BOOL NoWindowPost(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

PFN_FW_SEND g_pfnFirmSend = NoWindowSend;
PFN_FW_POST g_pfnFirmPost = NoWindowPost;
#endif
