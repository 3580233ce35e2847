/*
 * Sizes the box from its lines, centres it on the surface and derives the other places from its
 * corner and size.
 */
#include "updater/message_box_layout.h"

MessageBoxLayout ComputeMessageBoxLayout(int nLines, int cxText, BOOL bSecondButton, int cxSurface, int cySurface)
{
    MessageBoxLayout layout;
    // Three lines need 5 pixels more because the last one starts 25 below the second, not 20.
    int cyBody = LINE_HEIGHT * (nLines + 2) + (nLines == 3 ? 5 : 0);
    int cyBox = cyBody + BUTTON_HEIGHT + 21;
    int cxBox = ICON_SIZE + cxText + 27;
    int left = (cxSurface - cxBox) / 2;
    int top = (cySurface - cyBox) / 2;
    SetRect(&layout.rcBox, left, top, left + cxBox, top + cyBox);
    SetRect(&layout.rcStrip, left + 6, top + cyBox - 54, left + cxBox - 6, top + cyBox - 6);

    layout.yButtons = top + cyBox - BUTTON_HEIGHT - 13;
    if (bSecondButton) {
        // A 375 pixel box gives m = (187 - 90) / 3 = 32, which leaves gaps of 64, 65 and 66 around
        // the buttons.
        int m = (cxBox / 2 - BUTTON_WIDTH) / 3;
        layout.xButton1 = left + 2 * m;
        layout.xButton2 = left + cxBox / 2 + m;
    } else {
        layout.xButton1 = left + (cxBox - BUTTON_WIDTH) / 2;
        layout.xButton2 = layout.xButton1;
    }

    layout.ptIcon.x = left + 6;
    layout.ptIcon.y = top + (cyBody - ICON_SIZE) / 2;
    // One line centres the icon, 6 down; two or three lines hold it at 14.
    if (layout.ptIcon.y > top + 14)
        layout.ptIcon.y = top + 14;

    layout.xLines = left + 6 + ICON_SIZE + 1;
    layout.yLines[0] = top + 20;
    layout.yLines[1] = top + 40;
    layout.yLines[2] = top + 65;
    return layout;
}
