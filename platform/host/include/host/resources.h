// Menus, accelerator tables, strings and dialog templates compiled into a program from its resource
// script by tavro_add_resources() (cmake/resources.cmake, tools/rescomp). The generated source
// registers them before WinMain runs; LoadMenuW, LoadAcceleratorsW, LoadStringW and DialogBoxParamW
// find them here by number.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host::resources {

// A menu in the order of the script: a popup opens a level that its PopupEnd closes.
enum class MenuEntryKind : uint8_t { Item, Separator, Popup, PopupEnd };
struct MenuEntry {
    MenuEntryKind kind;
    uint32_t id;            // the command of an item
    uint32_t flags;         // MF_GRAYED, MF_CHECKED, ... as the script gives them
    const char16_t* text;   // null for separators and popup ends
};

struct Accelerator {
    uint8_t virt;           // FVIRTKEY, FCONTROL, FSHIFT, FALT, FNOINVERT
    uint16_t key;           // a virtual key with FVIRTKEY, else a character
    uint16_t command;
};

struct StringEntry {
    uint32_t id;
    const char16_t* text;
};

struct DialogControl {
    const char16_t* class_name;  // "STATIC", "BUTTON", ...
    const char16_t* text;
    int32_t id;
    uint32_t style;
    uint32_t ex_style;
    int16_t x, y, cx, cy;        // dialog units
};

struct DialogTemplate {
    uint32_t style;
    uint32_t ex_style;
    int16_t x, y, cx, cy;        // dialog units
    const char16_t* caption;
    uint16_t font_size;          // points; 0 without a FONT statement
    const char16_t* font_face;
    const DialogControl* controls;
    size_t control_count;
};

struct MenuResource {
    uint32_t id;
    const MenuEntry* entries;
    size_t count;
};
struct AcceleratorResource {
    uint32_t id;
    const Accelerator* entries;
    size_t count;
};
struct DialogResource {
    uint32_t id;
    const DialogTemplate* dialog;
};

// One program's compiled script. Registered tables are kept, not copied; they are static data.
struct ResourceTable {
    const MenuResource* menus;
    size_t menu_count;
    const AcceleratorResource* accelerators;
    size_t accelerator_count;
    const StringEntry* strings;
    size_t string_count;
    const DialogResource* dialogs;
    size_t dialog_count;
};
void register_embedded_resources(const ResourceTable* table);

const MenuResource* find_menu(uint32_t id);
const AcceleratorResource* find_accelerators(uint32_t id);
const char16_t* find_string(uint32_t id);
const DialogTemplate* find_dialog(uint32_t id);

} // namespace host::resources
