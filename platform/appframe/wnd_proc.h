// The framework's one window procedure, shared by its window classes (wnd.cpp).
#pragma once

#include "windows.h"

LRESULT CALLBACK AppWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
