// The texts fwupgrader shows: one table of 19 messages per language, chosen once at start-up from
// the device's default language. The update engine hands entries of the current table to the window
// and writes its failure codes into entries 13 and 14 in place, so the tables live in writable memory.
#pragma once

#include "windows.h"

enum MessageId {
    MSG_FIRMWARE_FOUND = 0,
    MSG_CONNECT_ADAPTOR = 1,
    MSG_UPGRADE_COMPLETE = 2,
    MSG_TURNING_OFF = 3,
    MSG_INCORRECT_FIRMWARE = 4,
    MSG_CANNOT_OPEN_FIRMWARE = 5,
    MSG_CANNOT_START_UPGRADE = 6,
    MSG_NOT_ENOUGH_MEMORY = 7,
    MSG_FIRMWARE_DAMAGED = 8,
    MSG_WILL_RESTART = 9,
    MSG_UPGRADE_FAILED = 10,
    MSG_TRY_AGAIN = 11,
    MSG_FILES_NOT_DELETED = 12,
    MSG_SHORT_CODE = 13,   // ends with the placeholder "(XXXX)"
    MSG_LONG_CODE = 14,    // ends with the placeholder "(XXX-XXXX)"
    MSG_WRONG_DEVICE = 15,
    MSG_WRONG_PATH = 16,
    MSG_BUTTON_OK = 17,
    MSG_BUTTON_CANCEL = 18,
    MESSAGE_COUNT = 19,
};

// The current table: MESSAGE_COUNT writable, NUL-terminated texts. Null until SelectMessageTable ran.
extern LPWSTR* g_pMessageTable;
// Where the placeholders begin in entries 13 ("(XXXX)") and 14 ("(XXX-XXXX)") of the current table.
extern int g_nShortCodeSlot;
extern int g_nLongCodeSlot;

// Chooses the table from the system's default language (German, English, Hebrew, Japanese, Korean,
// Russian; anything else English) and sets the two code slots from that table's own texts.
void SelectMessageTable();
