#pragma once
// Fixed names of the hotspot guard's view of NetworkManager.

#include <string_view>

namespace nm_dbus {

inline constexpr std::string_view hotspot_id = "Hotspot";
inline constexpr std::string_view ethernet_type = "802-3-ethernet";
inline constexpr std::string_view connection_group = "connection";
inline constexpr std::string_view id_key = "id";
// Activation names neither a device nor a specific object.
inline constexpr std::string_view no_object_path = "/";
inline constexpr std::string_view network_manager_path = "/org/freedesktop/NetworkManager";
inline constexpr std::string_view settings_path = "/org/freedesktop/NetworkManager/Settings";

}  // namespace nm_dbus
