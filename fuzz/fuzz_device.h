// The throwaway device the fuzz targets run the engine on, and the watch on everything around its
// file system. Layout, in a fresh folder in $TAVRO_FUZZ_TMP, else /dev/shm, else the temp folder:
//
//     <scratch>/dev/            the device root (fs/, hw/, log/, run/, state.db)
//     <scratch>/dev/sentinel/   beside fs/: must stay as it is (one file, nothing added)
//     <scratch>/outside/        beside the device root: the same
//
// Before each input the device's file system, hardware images and log are put back to a fresh
// device's; after it, every file of the scratch folder outside fs/, hw/, log/, run/ and state.db must
// be exactly as before (names, kinds, sizes, contents' times). The notifications are checked as they
// arrive: percents within 0..100, error kinds 1 to 3 with an entry of the message table. A violation
// aborts the process, so the fuzzer keeps the input that did it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzdev {

// Makes the device (once per process) and prepares the engine's globals: the English message table,
// product 0x2201, notifications that are checked and dropped.
void initialize();
// Puts the device back as before any input.
void reset();
// Aborts when anything outside the device's file system (and its own hardware, log and state) changed.
void check_confinement();

// Writes a file of the device's file system from the host side ("\NAND\x").
void write_device_file(const std::string& device_path, const uint8_t* data, size_t size);

} // namespace fuzzdev
