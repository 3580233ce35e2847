// Windows as the server keeps them: every window of the device with its owner, class, title, place,
// styles, surface and the texts of its last paint; the z-order of the top-level windows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "surface.h"

namespace server {

class Client;

struct DrawnText {
    int32_t left, top, right, bottom; // window coordinates
    std::u16string text;
};

struct Window {
    uint32_t handle { 0 };
    uint32_t client { 0 };   // the owning program's connection
    uint32_t thread { 0 };   // the creating thread's id, as the program numbers its threads
    uint32_t parent { 0 };   // 0 for a top-level window
    std::u16string class_name;
    std::u16string title;
    uint32_t style { 0 };
    uint32_t ex_style { 0 };
    int32_t x { 0 }, y { 0 }, width { 0 }, height { 0 };
    std::shared_ptr<Surface> surface; // top-level windows with an area only
    std::vector<DrawnText> texts;

    bool visible() const;
    bool enabled() const;
    bool topmost() const;
    bool contains(int32_t px, int32_t py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

class WindowTable {
public:
    static WindowTable& the();

    // Any window of the device; nullptr for a handle never given out or gone.
    Window* find(uint32_t handle);
    // One of `client`'s own windows, or the error a request naming anything else gets.
    Window* find_own(Client& client, uint32_t handle);

    Window& add(std::unique_ptr<Window> window);
    void remove(uint32_t handle);

    // Top-level windows, top first.
    const std::vector<uint32_t>& z_order() const { return m_z_order; }
    void place(uint32_t handle, bool top_of_band);
    uint32_t foreground() const { return m_foreground; }
    void set_foreground(uint32_t handle) { m_foreground = handle; }

    // A handle for a new window; 0 when all are in use.
    uint32_t allocate_handle();

private:
    struct Slot {
        std::unique_ptr<Window> window;
        uint16_t generation { 0 };
    };
    std::vector<Slot> m_slots; // index 0 is never used
    std::vector<uint16_t> m_free;
    std::vector<uint32_t> m_z_order;
    uint32_t m_foreground { 0 };
};

} // namespace server
