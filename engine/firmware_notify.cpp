#include "engine/firmware_notify.h"

#if __has_include("winuser.h")
#include "winuser.h"
#endif

#ifdef SendMessage
PFN_FW_SEND g_pfnFirmSend = SendMessageW;
PFN_FW_POST g_pfnFirmPost = PostMessageW;
#else
// FIXME: the window system has no messages yet; until it has, a notification goes nowhere unless the
// caller put its own receiver here.
static LRESULT NoWindowSend(HWND, UINT, WPARAM, LPARAM) { return 0; }
static BOOL NoWindowPost(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

PFN_FW_SEND g_pfnFirmSend = NoWindowSend;
PFN_FW_POST g_pfnFirmPost = NoWindowPost;
#endif
