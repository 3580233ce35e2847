/*
 * Routes window messages through two reassignable pointers: send blocks, post queues.
 */
#include "engine/firmware_notify.h"

#include "winuser.h"

PFN_FW_SEND g_pfnFirmSend = SendMessageW;
PFN_FW_POST g_pfnFirmPost = PostMessageW;
