// The display driver's settings in the device registry (under HKLM): whether a screen on the HDMI
// output takes the pictures instead of the panel, and at what size. The renderer reads them, the
// scan-out shows what they say, devsim writes them. Each name is written once, as a narrow literal
// (for the host's tools) with its wide twin (for the device's registry calls).
#pragma once

#define DISPLAY_DRIVER_KEY "Drivers\\Display\\Norvik\\CONFIG"
#define DISPLAY_HDMI_SET "HDMISet"       // DWORD: nonzero while the HDMI output is the one shown
#define DISPLAY_HDMI_WIDTH "HDMIWidth"   // DWORD: the HDMI output's size in pixels
#define DISPLAY_HDMI_HEIGHT "HDMIHeight" // DWORD

#define DISPLAY_DRIVER_KEY_W u"" DISPLAY_DRIVER_KEY
#define DISPLAY_HDMI_SET_W u"" DISPLAY_HDMI_SET
#define DISPLAY_HDMI_WIDTH_W u"" DISPLAY_HDMI_WIDTH
#define DISPLAY_HDMI_HEIGHT_W u"" DISPLAY_HDMI_HEIGHT
