// A file system for the tests that can lose power: an SQLite VFS over the default Unix one (so
// under SQLCipher's codec it sees the encrypted pages) that records, per file, what the last sync
// made durable and every write and truncation since. Armed with a cut point N, the Nth write, sync
// or truncation fails and so does every one after it, as if the machine stopped there. reboot()
// then lays each file down as a disk would show it after the power came back: what was synced,
// plus a subset (chosen by the seed) of the unsynced writes made before the cut, applied in their
// order; the shared-memory index, which lives in memory, is gone.
//
// Limits of the model: a file's creation, removal and renaming count as durable at once (SQLite
// syncs the folder after them itself), and a write is lost or kept whole (a sector is not torn).
//
// One process-wide instance; install() makes it the default VFS, so every connection the store
// opens afterwards goes through it. Not for use by several threads while arming or rebooting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velmio::testing::crash {

// Makes the crash file system the default one (once per process).
void install();
// Starts counting from zero with the power cut at the `cut_at`-th write, sync or truncation
// (1-based); none counts only. Forgets every file recorded before: files on the disk now are
// taken as durable as they are.
void arm(std::optional<std::int64_t> cut_at);
// The writes, syncs and truncations counted since arm().
std::int64_t operations();
// Whether the power has been cut.
bool cut();
// Lays the recorded files down as the disk shows them after the cut (see above), with `seed`
// choosing which unsynced writes made it, then stops cutting and forgets the files. Every
// connection on them must be closed first.
void reboot(std::uint64_t seed);
// Stops cutting and forgets the files without touching them (after a run with no cut).
void disarm();

// Files written outside SQLite under `folder` (its entry in the folder above included), such as
// a draft's attachment files, until the next arm(), reboot() or disarm(): what is there now is
// durable; later, a file's bytes and a folder's entries become durable when the program fsyncs
// the file or the folder. Each such fsync counts as an operation the cut can stop (it then fails
// with EIO). After the cut, reboot() keeps each entry not synced, and each file's bytes written
// since its last sync, or not, by the seed (a file whole, as the power found it, or as synced);
// what was made after the cut is gone. Removal counts as durable at once.
void watch(const std::filesystem::path& folder);

}  // namespace velmio::testing::crash
