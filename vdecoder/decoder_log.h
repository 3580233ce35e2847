// The decoder's debug lines: fixed narrow texts, each ending in "\r\n", on the kernel debug output.
#pragma once

void DecoderLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
