// URLs as the phone reads them (RFC 3986): a text is a URL only when every
// character is one a URL may hold and each "%" starts an escape; relative
// references resolve against a base. The parts keep the spelling of the text
// (escapes are not decoded, the host keeps its case).
//
// An address as people write it, with characters beyond ASCII, is read by
// parseInternational. Not done here: no file-system helpers, no
// normalisation beyond the dot segments removed while resolving.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tov::fd {

class URL {
public:
    // nullopt for a text that is no URL (a blank, a non-ASCII byte, a bad
    // escape, a port that is not a number below 65536, an empty text).
    static std::optional<URL> parse(std::string_view text);
    // `text` read relative to `base`; an absolute text stands on its own.
    static std::optional<URL> parse(std::string_view text, const URL& base);
    // An address as written in text (RFC 3987's mapping to a URL): a host
    // beyond ASCII in its ASCII form (IDNA, UTS #46), every other byte beyond
    // ASCII or not allowed in a URL as a "%" escape; then read as parse()
    // reads it. nullopt when the host has no ASCII form.
    static std::optional<URL> parseInternational(std::string_view text);

    // The whole text (resolved when parsed against a base).
    const std::string& absoluteString() const { return text_; }
    // Empty for a relative reference.
    const std::string& scheme() const { return scheme_; }
    bool hasAuthority() const { return hasAuthority_; }
    // An IPv6 literal without its brackets; empty when there is none.
    const std::string& host() const { return host_; }
    // Only when the text names one.
    std::optional<int> port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::optional<std::string>& password() const { return password_; }
    // The path as written ("" when the text has none).
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    // The extension of the last path segment (after its last "."), decoded; "" when none.
    std::string pathExtension() const;
    // What an HTTP request line names: the path ("/" when empty) and "?query".
    std::string requestTarget() const;
    // The port named, else the scheme's default (80 for http, 443 for https, else 0).
    int effectivePort() const;

    bool operator==(const URL& other) const { return text_ == other.text_; }

private:
    URL() = default;
    static std::optional<URL> fromParts(URL parts);
    void rebuildText();

    std::string text_;
    std::string scheme_;
    bool hasAuthority_ = false;
    std::string user_;
    std::optional<std::string> password_;
    std::string host_;
    bool bracketedHost_ = false;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

} // namespace tov::fd
