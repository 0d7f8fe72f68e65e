#pragma once

#include <string>

namespace playhost {

// The player interface's element of the introspection document.
std::string player_interface_xml();

// The whole introspection document of the player object: the player interface and the standard
// interfaces the object answers (properties, introspection, peer); the object has no children.
std::string introspection_document();

}  // namespace playhost
