/*
 * Finds the NetworkManager connection whose id equals hotspot_id and switches it on or off.
 * get_hotspot_path first walks the active connections and tests the saved connection behind each
 * with is_hotspot. Only if none matches does it walk the saved list, so a running hotspot is
 * reported as Active with its active-connection path, and a stopped one as Inactive with its saved
 * path. activate_hotspot and deactivate_hotspot both start in hotspot_to_switch, which requires
 * the hotspot to be in the opposite state and returns a manager proxy with the path to pass. Any
 * bus or settings error met during a walk ends it and is returned.
 */
#include "nm_dbus/hotspot.hpp"

#include "constants.hpp"
#include "nm_dbus/nm_objects/connection_active.hpp"
#include "nm_dbus/nm_objects/network_manager.hpp"
#include "nm_dbus/nm_objects/settings.hpp"
#include "nm_dbus/nm_objects/settings_connections.hpp"

namespace nm_dbus::hotspot {

namespace {

using nm_objects::Connection;

// Use only with text known to be a valid object path, because the parse result is dereferenced
// without a check.
ObjectPath constant_path(std::string_view text) { return *ObjectPath::parse(text); }

// The saved connection run by the first active connection that is the hotspot, if any.
std::expected<std::optional<ObjectPath>, Error> find_active(const Connection& bus) {
    const auto nm = nm_objects::NetworkManagerProxy::builder(bus)
                        .path(constant_path(network_manager_path))
                        .build();
    auto actives = nm.active_connections();
    if (!actives) return std::unexpected(actives.error());
    // Entries are read in the order of the manager's ActiveConnections property. A read error on
    // any entry before the match aborts the search, and entries after the match are never read.
    // The active connection's path, not the saved one, is returned.
    for (auto& active_path : *actives) {
        const auto active =
            nm_objects::NetworkManagerConnectionActiveProxy::builder(bus).path(active_path).build();
        auto saved = active.connection();
        if (!saved) return std::unexpected(saved.error());
        auto found = is_hotspot(*saved);
        if (!found) return std::unexpected(found.error());
        if (*found) return std::move(active_path);
    }
    return std::nullopt;
}

// The same walk over ListConnections, returning the first saved path whose id matches. An error on
// an entry before the match ends the walk.
std::expected<std::optional<ObjectPath>, Error> find_saved(const Connection& bus) {
    const auto settings =
        nm_objects::SettingsProxy::builder(bus).path(constant_path(settings_path)).build();
    auto saved = settings.list_connections();
    if (!saved) return std::unexpected(saved.error());
    for (auto& saved_path : *saved) {
        auto found = is_hotspot(saved_path);
        if (!found) return std::unexpected(found.error());
        if (*found) return std::move(saved_path);
    }
    return std::nullopt;
}

// The manager to switch the hotspot with, and the hotspot's path.
struct SwitchTarget {
    nm_objects::NetworkManagerProxy nm;
    ObjectPath path;
};

// What starting and stopping the hotspot both begin with: the manager on a connection of its own,
// opened before the hotspot is looked up, and the hotspot, which must be in `State` (Inactive to
// start it, Active to stop it); `otherwise` when it is in the other.
template <typename State>
std::expected<SwitchTarget, Error> hotspot_to_switch(TextError otherwise) {
    // The proxy keeps this connection for the later switch call, apart from the connections that
    // get_hotspot_path and is_hotspot open for themselves.
    auto bus = nm_objects::open_system_connection();
    if (!bus) return std::unexpected(bus.error());
    auto nm = nm_objects::NetworkManagerProxy::create(std::move(*bus));

    auto location = get_hotspot_path();
    if (!location) return std::unexpected(location.error());
    // get_if yields null when the variant holds the other state. For example, asking for Inactive
    // while the hotspot runs gives `otherwise`, here HotspotAlreadyActive. Lookup errors,
    // CouldNotFindHotspot included, pass through above.
    auto* found = std::get_if<State>(&location->location);
    if (found == nullptr) return std::unexpected(otherwise);
    return SwitchTarget{std::move(nm), std::move(found->path)};
}

}  // namespace

// Active is checked first, so a saved hotspot that is also running is reported by its active path.
// CouldNotFindHotspot comes only when neither list matches.
std::expected<HotspotLocation, Error> get_hotspot_path() {
    auto bus = nm_objects::open_system_connection();
    if (!bus) return std::unexpected(bus.error());

    auto active = find_active(*bus);
    if (!active) return std::unexpected(active.error());
    if (*active) return HotspotLocation{HotspotLocation::Active{std::move(**active)}};

    auto saved = find_saved(*bus);
    if (!saved) return std::unexpected(saved.error());
    if (*saved) return HotspotLocation{HotspotLocation::Inactive{std::move(**saved)}};

    return std::unexpected(TextError::CouldNotFindHotspot);
}

std::expected<bool, Error> is_hotspot(const ObjectPath& path) {
    auto bus = nm_objects::open_system_connection();
    if (!bus) return std::unexpected(bus.error());
    const auto connection =
        nm_objects::SettingsConnectionProxy::builder(std::move(*bus)).path(path).build();
    auto settings = connection.get_settings();
    if (!settings) return std::unexpected(settings.error());

    // A missing group, a missing id key and an id that is not a string each give their own
    // TextError instead of false.
    const auto group = settings->find(std::string(connection_group));
    if (group == settings->end()) return std::unexpected(TextError::NoConnectionSettingsFound);
    const auto id = group->second.find(std::string(id_key));
    if (id == group->second.end()) return std::unexpected(TextError::NoIdFound);
    // Accepts a plain string or a variant holding exactly one string.
    const auto text = id->second.downcast_string();
    if (!text) return std::unexpected(TextError::CouldNotDowncastId);
    // Exact comparison, so "hotspot" or "Hotspot " with a trailing space give false.
    return *text == hotspot_id;
}

std::expected<void, Error> activate_hotspot() {
    auto target = hotspot_to_switch<HotspotLocation::Inactive>(TextError::HotspotAlreadyActive);
    if (!target) return std::unexpected(target.error());

    // The same constant is passed as both the device and the specific object. The returned
    // active-connection path is not kept.
    const auto none = constant_path(no_object_path);
    auto activated = target->nm.activate_connection(target->path, none, none);
    if (!activated) return std::unexpected(activated.error());
    return {};
}

std::expected<void, Error> deactivate_hotspot() {
    auto target = hotspot_to_switch<HotspotLocation::Active>(TextError::HotspotAlreadyInactive);
    if (!target) return std::unexpected(target.error());

    // This is the active connection's path, as found by find_active.
    auto deactivated = target->nm.deactivate_connection(target->path);
    if (!deactivated) return std::unexpected(deactivated.error());
    return {};
}

}  // namespace nm_dbus::hotspot
