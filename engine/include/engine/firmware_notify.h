// How the engine reaches its window. Every notification goes through these two calls, which default
// to the window system's SendMessageW and PostMessageW; a tool or test that runs the engine without a
// window puts its own functions here before the worker starts.
#pragma once

#include "windows.h"

typedef LRESULT (*PFN_FW_SEND)(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
typedef BOOL (*PFN_FW_POST)(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

extern PFN_FW_SEND g_pfnFirmSend;
extern PFN_FW_POST g_pfnFirmPost;
