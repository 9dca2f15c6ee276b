// Named pasteboards shared by the applications of one user: one file per
// board in <shared data folder>/pasteboards, read under a shared lock and
// replaced atomically under an exclusive one, so that several processes may
// use the same board. Changes are saved through the file saver
// (foundation/FileSaver.h): made on the main thread, they are written in the
// background, and this process reads them at once.
//
// A board holds one item: bytes under one or more type names. Persistence is recorded and answered;
// a board that is not persistent is not removed when its creator exits (the
// callers here make every board they create persistent).
#pragma once

#include "foundation/Error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tov::sec {

enum class Persistence { Transient, Persistent };

class Pasteboard {
public:
    // The folder of the boards (read from the environment on each call).
    static std::filesystem::path directory();

    // The existing board of that name, or nothing; never creates one.
    static fd::ErrorOr<std::optional<Pasteboard>> find(std::string_view name);
    // The board of that name, created empty (transient) when it does not exist.
    static fd::ErrorOr<Pasteboard> create(std::string_view name);
    // Removes the board; a missing board is success.
    static fd::ErrorOr<void> remove(std::string_view name);

    const std::string& name() const { return name_; }

    fd::ErrorOr<Persistence> persistence() const;
    fd::ErrorOr<void> setPersistence(Persistence persistence);
    // Counts every change of the board's content.
    fd::ErrorOr<long> changeCount() const;

    // The bytes of the first item under `type`, or nothing.
    fd::ErrorOr<std::optional<std::vector<std::uint8_t>>> data(std::string_view type) const;
    // Replaces the board's content by one item holding `bytes` under `type`.
    fd::ErrorOr<void> setData(std::span<const std::uint8_t> bytes, std::string_view type);

private:
    explicit Pasteboard(std::string name, std::filesystem::path path) : name_(std::move(name)), path_(std::move(path))
    {
    }

    struct Content;
    fd::ErrorOr<Content> load() const; // the caller holds the lock
    fd::ErrorOr<Content> read() const;
    template <class Change> fd::ErrorOr<void> modify(Change change);

    std::string name_;
    std::filesystem::path path_;
};

} // namespace tov::sec
