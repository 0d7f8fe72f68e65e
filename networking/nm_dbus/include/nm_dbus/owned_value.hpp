#pragma once
// A value taken out of a D-Bus variant. It keeps the value's type and, for the text types
// (string, object path, signature) and nested variants, the value itself: all that the hotspot
// lookup reads from a connection's settings. Other values are skipped when read.

#include <optional>
#include <string>
#include <vector>

namespace nm_dbus {

struct OwnedValue {
    std::string signature;          // D-Bus type of the value: "s", "u", "v", "a{sv}", …
    std::string text;               // for "s", "o" and "g"
    std::vector<OwnedValue> inner;  // for "v": the one value it holds

    // The text of a D-Bus string, or of a string held directly by a variant; nothing for every
    // other type (object paths and signatures included).
    std::optional<std::string> downcast_string() const;
};

}  // namespace nm_dbus
