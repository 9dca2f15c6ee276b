// A text that records hold by the hundred thousand alike (the addresses and
// names of a conversation in each of its messages): equal texts share one
// copy, and a record holds a counted pointer to it. Reads as a const
// std::string; assigning a text finds its copy or makes one. Empty takes no
// copy at all.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace tov::fd {

class SharedText {
public:
    SharedText() = default;
    explicit SharedText(std::string_view text) { assign(text); }

    SharedText& operator=(std::string_view text)
    {
        assign(text);
        return *this;
    }
    SharedText& operator=(const std::string& text) { return *this = std::string_view(text); }
    SharedText& operator=(const char* text) { return *this = std::string_view(text); }

    const std::string& str() const { return text_ ? *text_ : none(); }
    operator const std::string&() const { return str(); }

    bool empty() const { return !text_; }
    std::size_t size() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }
    void clear() { text_.reset(); }

    // Whether two hold the very same copy (equal texts always do).
    bool sharesWith(const SharedText& other) const { return text_ == other.text_; }

    friend bool operator==(const SharedText& a, const SharedText& b) { return a.text_ == b.text_; }
    friend bool operator==(const SharedText& a, std::string_view b) { return std::string_view(a.str()) == b; }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return std::string_view(a.str()) == b; }
    friend std::string operator+(const SharedText& a, std::string_view b) { return a.str() + std::string(b); }
    friend std::string operator+(const SharedText& a, const char* b) { return a.str() + b; }
    friend std::string operator+(const std::string& a, const SharedText& b) { return a + b.str(); }
    friend std::string operator+(const char* a, const SharedText& b) { return a + b.str(); }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text);

private:
    static const std::string& none();
    void assign(std::string_view text);

    std::shared_ptr<const std::string> text_;
};

} // namespace tov::fd
