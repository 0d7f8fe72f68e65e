/*
 * Fetches a saved connection's settings with GetSettings and parses the a{sa{sv}} reply into
 * nested maps of OwnedValue. read_settings walks the group names, read_group walks each group's
 * keys, and read_variant reads each value. Only string-like values and nested variants keep their
 * content. Other values are skipped but still record their signature, so downcast_string can
 * refuse them.
 */
#include "nm_dbus/nm_objects/settings_connections.hpp"

#include <cerrno>

#include "nm_objects/bus_call.hpp"

namespace nm_dbus::nm_objects {

namespace {

using Failure = std::unexpected<BusError>;

Failure failed(int r) { return Failure(BusError::from_errno(r)); }

// Reads the variant at the read position into `value`.
std::expected<void, BusError> read_variant(sd_bus_message* m, OwnedValue& value) {
    const char* contents = nullptr;
    // At a variant, peek_type reports the signature of its contents, for example "s" for a string.
    int r = sd_bus_message_peek_type(m, nullptr, &contents);
    if (r < 0) return failed(r);
    value.signature = contents;
    r = sd_bus_message_enter_container(m, 'v', contents);
    if (r < 0) return failed(r);
    // s, o and g are all read as text, and front() gives the type character read_basic needs.
    if (value.signature == "s" || value.signature == "o" || value.signature == "g") {
        const char* text = nullptr;
        r = sd_bus_message_read_basic(m, value.signature.front(), &text);
        if (r < 0) return failed(r);
        value.text = text;
    } else if (value.signature == "v") {
        // A variant inside a variant recurses into `inner`. For example, v holding v holding s
        // gives signature "v" with one inner value of signature "s".
        auto& held = value.inner.emplace_back();
        if (auto nested = read_variant(m, held); !nested) return nested;
    } else {
        // Numbers and other types are skipped, so `text` stays empty while the signature shows
        // what was there.
        r = sd_bus_message_skip(m, contents);
        if (r < 0) return failed(r);
    }
    r = sd_bus_message_exit_container(m);
    if (r < 0) return failed(r);
    return {};
}

// Reads one a{sv} group.
std::expected<std::map<std::string, OwnedValue>, BusError> read_group(sd_bus_message* m) {
    std::map<std::string, OwnedValue> group;
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return failed(r);
    // Entering returns 0 once the array is exhausted, which ends the loop.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        r = sd_bus_message_read_basic(m, 's', &key);
        if (r < 0) return failed(r);
        OwnedValue value;
        if (auto read = read_variant(m, value); !read) return std::unexpected(read.error());
        // A repeated key keeps the value read last.
        group.insert_or_assign(key, std::move(value));
        r = sd_bus_message_exit_container(m);
        if (r < 0) return failed(r);
    }
    if (r < 0) return failed(r);
    r = sd_bus_message_exit_container(m);
    if (r < 0) return failed(r);
    return group;
}

std::expected<ConnectionSettings, BusError> read_settings(sd_bus_message* m) {
    ConnectionSettings settings;
    int r = sd_bus_message_enter_container(m, 'a', "{sa{sv}}");
    if (r < 0) return failed(r);
    while ((r = sd_bus_message_enter_container(m, 'e', "sa{sv}")) > 0) {
        const char* name = nullptr;
        r = sd_bus_message_read_basic(m, 's', &name);
        if (r < 0) return failed(r);
        auto group = read_group(m);
        if (!group) return std::unexpected(group.error());
        // A repeated group name keeps the group read last.
        settings.insert_or_assign(name, std::move(*group));
        r = sd_bus_message_exit_container(m);
        if (r < 0) return failed(r);
    }
    if (r < 0) return failed(r);
    r = sd_bus_message_exit_container(m);
    if (r < 0) return failed(r);
    return settings;
}

}  // namespace

std::expected<ConnectionSettings, BusError> SettingsConnectionProxy::get_settings() const {
    auto reply = call(proxy_, "GetSettings", nullptr);
    if (!reply) return std::unexpected(reply.error());
    return read_settings(reply->get());
}

}  // namespace nm_dbus::nm_objects
