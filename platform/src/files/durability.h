// When the device's writes reach the host's disk. Every write reaches the host file at once, so a
// power cut of the device (its processes killed, the host's page cache kept) loses nothing a call
// completed. For a crash of the host itself the files layer keeps the order of what the device did:
// before a process deletes or renames an entry, everything it wrote and closed, and every folder it
// made entries in, is synced; the deletion or rename is then synced itself. A host crash therefore
// leaves the device as a power cut at some earlier moment would have left it: never a package
// deleted while the files unpacked before its deletion are lost. Syncing only at those moments, and
// then the whole file system of fs/ in one call, keeps unpacking an archive at the disk's speed
// (devices/README.md: what the storage keeps through a power cut).
#pragma once

namespace host::files {

// A handle that wrote is being closed: its data is due at the next barrier.
void note_written(int fd);
// An entry was made in the folder (an O_PATH descriptor, as locate() holds it).
void note_entry_made(int folder);
// Syncs everything due: to be called before an entry is deleted or renamed.
void sync_due();
// Makes the entries of a folder (O_PATH) durable: after a delete or rename in it.
void sync_folder(int folder);

} // namespace host::files
