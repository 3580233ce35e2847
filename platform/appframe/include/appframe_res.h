// The application framework's standard identifiers, shared by programs' code and resource scripts
// (only #define lines with numbers, so the resource compiler reads them too).
#pragma once

// Commands the framework's programs use.
#define ID_EDIT_COPY 0xE122
#define ID_EDIT_CUT 0xE123
#define ID_EDIT_PASTE 0xE125
#define ID_EDIT_UNDO 0xE12B
#define ID_APP_ABOUT 0xE140
#define ID_APP_EXIT 0xE141

// Child-window identifiers of a frame: its bar, and its view (the first pane).
#define IDW_TOOLBAR 0xE800
#define IDW_PANE_FIRST 0xE900
