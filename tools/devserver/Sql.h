// SQL text of the server's statements, made only from string literals or
// joined from such pieces, so that nothing a request carries can change
// what a statement does: values always go in as bound parameters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tov::devserver {

class SqlText;

class Sql {
public:
    // From a literal only: the constructor runs at compile time.
    template <std::size_t N> consteval Sql(const char (&text)[N]) : text_(text, N - 1) {}
    // A view of joined pieces, for a call's arguments (it lives as long as they do).
    Sql(const SqlText& joined);

    constexpr std::string_view text() const { return text_; }

private:
    std::string_view text_;
};

// Pieces joined at run time.
class SqlText {
public:
    std::string_view text() const { return text_; }

private:
    friend SqlText operator+(Sql a, Sql b);
    std::string text_;
};

inline Sql::Sql(const SqlText& joined) : text_(joined.text()) {}

inline SqlText operator+(Sql a, Sql b)
{
    SqlText joined;
    joined.text_.reserve(a.text().size() + b.text().size());
    joined.text_.append(a.text()).append(b.text());
    return joined;
}

} // namespace tov::devserver
