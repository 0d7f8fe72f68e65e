#pragma once
// An owned D-Bus object path whose text has been checked against the object-path syntax.

#include <optional>
#include <string>
#include <string_view>

namespace nm_dbus {

class ObjectPath {
public:
    // Nothing when `text` is not a valid object path ("/", "/a/b_1"; no empty or trailing
    // segment, only [A-Za-z0-9_] inside a segment).
    static std::optional<ObjectPath> parse(std::string_view text);

    const std::string& str() const noexcept { return text_; }
    const char* c_str() const noexcept { return text_.c_str(); }

    friend bool operator==(const ObjectPath&, const ObjectPath&) = default;

private:
    explicit ObjectPath(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace nm_dbus
