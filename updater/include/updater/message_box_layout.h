// Where fwupgrader's message box and what it holds go on the screen: pure geometry from the number of
// lines, the widest line and the buttons, so the screen tests can check it without drawing.
#pragma once

#include "windows.h"

#define BOX_LINES 3

// Sizes of the bitmaps and the places on them.
#define ICON_SIZE 48
#define BUTTON_WIDTH 90
#define BUTTON_HEIGHT 33
#define LINE_HEIGHT 20

// Where the message box and what it holds go, for nLines lines of which the widest is cxText pixels.
struct MessageBoxLayout {
    RECT rcBox;          // the dark panel
    RECT rcStrip;        // the white strip under the buttons
    POINT ptIcon;
    int xLines;
    int yLines[BOX_LINES];
    int xButton1;
    int xButton2;        // with two buttons
    int yButtons;
};
MessageBoxLayout ComputeMessageBoxLayout(int nLines, int cxText, BOOL bSecondButton, int cxSurface, int cySurface);
