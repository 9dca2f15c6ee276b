// Saves the program's own small files (user defaults, property lists,
// keychain items, pasteboards, ...) so that the main thread never waits on
// the disk for them.
//
// A save on the main thread (the process's first thread) only queues its
// bytes and returns; the saver's own thread writes them as
// writeFileAtomically() does (temporary file, flush, rename, folder flush),
// so a crash leaves the old file or the new one whole. A save elsewhere
// waits until its bytes are on disk and answers the write's result, as a
// direct write would. A path is the file it names, however spelled
// (relative, through a symbolic link to its folder). Queued saves of one
// path coalesce: one write carries them all, the last one winning. While a
// save of a path is queued or being written, readFile() and fileExists() of
// that path in this process answer what the save will leave, and
// writeFileAtomically() and removeItem() of it wait for the save first, so
// nothing in the process sees the file stale or has its change undone by a
// late write. Other processes see the file once written; until then this
// process reads what its own saves leave over the file as it was when they
// were made. flushFileSaves() waits for the saves queued before the call,
// not for those queued meanwhile. dispatch::shutdown() and the process's
// exit flush, so a normal exit loses nothing; the exit then ends the saver's
// thread before the static objects go, and a save made later is written by
// its caller. An exit called on the saver's own thread (from an edit or a
// lock) ends the process without writing what is still queued.
//
// A write that fails on the saver's thread is logged (and a want of space or
// permission reported, StorageTrouble.h) and answered to the callers of
// whenSavesWritten() whose saves it carried, and to no one else; a save
// into a folder that is not there (never made, or its name a file's) fails
// so. One exception: a folder that was there when the save was queued and
// is gone when it is written (a cache cleared, a signed-out user's) has
// nothing left to save into, which is logged but is no failure for
// whenSavesWritten(). Saves of one path coalesced into one write pass so only
// if the folder was there when each of them was queued. Whether it was is
// learnt from the look-up that resolves the path, at no cost of its own. A
// save off the main thread answers its write's result as it is. Not done
// here: nothing watches what other processes write.
#pragma once

#include "foundation/Error.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tov::fd {

// A file's content, nothing when there is no file.
using FileContent = std::optional<std::string>;
// Makes the new content from the current one (nothing removes the file). It
// runs twice: at once over what this process sees, for its readers meanwhile,
// and then on the saver's thread over the file as it is on disk (under the
// save's lock), so that a change another process made in between is kept.
// Neither an edit nor a lock may save a file itself.
using FileEdit = std::function<ErrorOr<FileContent>(const FileContent& current)>;
// Taken around an edit's read and write on the saver's thread, and held
// while the answer lives: a lock shared with other processes.
using FileLock = std::function<ErrorOr<std::shared_ptr<void>>()>;

// Replaces the file by `bytes`, which get exactly `mode`. The folder must exist.
ErrorOr<void> saveFile(const std::filesystem::path& path, std::string bytes, mode_t mode = 0644);
// Changes the file by `edit` (see FileEdit); an error of its first run is
// answered and nothing is queued.
ErrorOr<void> editFile(const std::filesystem::path& path, FileEdit edit, mode_t mode = 0644, FileLock lock = {});

// Flushes to disk a file the caller wrote without a flush, and its folder's
// entries (the file's name): queued for the saver's thread on the main
// thread, at once elsewhere.
void flushFileInBackground(const std::filesystem::path& path);

// What the queued saves of the path will leave: nothing when none is queued
// or being written, else the content (itself nothing for a removal).
std::optional<FileContent> pendingFileContent(const std::filesystem::path& path);
// The paths directly in the folder that have a save queued or being written.
std::vector<std::filesystem::path> pendingFilesIn(const std::filesystem::path& folder);
// Waits until every save and flush queued before the call is written.
void flushFileSaves();
// Runs `saves`, which saves files through any layer (user defaults, keychain
// items, ...), and calls done on the main thread once the writes of the
// saves it made are done: with the error `saves` answered, else the first
// of those writes that failed, else success. Never blocks.
void whenSavesWritten(const std::function<ErrorOr<void>()>& saves, std::function<void(ErrorOr<void>)> done);

namespace detail {
// How whenSavesWritten() reaches the main thread: the dispatch layer, which
// runs the main queue, installs its post (the saver cannot depend on it).
// Without one, done is called on the thread that finds the saves written.
void setMainPoster(std::function<void(std::function<void()>)> post);
// Waits until no save of the path, or of a path below it, is queued or being written.
void waitForSavesOf(const std::filesystem::path& path);
// How many paths this thread has resolved (a walk of their folders): none
// while no save is queued, for the tests of that.
std::uint64_t pathKeysMadeOnThisThread();
} // namespace detail

} // namespace tov::fd
