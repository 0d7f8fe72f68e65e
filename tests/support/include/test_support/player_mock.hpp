#pragma once
// A stand-in player object on the private bus: python3-dbusmock serving org.velloran.player with
// every method of the player's bus contract, under its declared signatures. Each method answers
// with `code` (Python; `ret` is the reply): by default success, checking that its argument came as
// the declared D-Bus type (dbusmock refuses one that does not convert to it), and fixed status
// values for the reads. A test replaces the code of the methods it cares about.

#include <map>
#include <memory>
#include <string>

#include <test_support/dbusmock_peer.hpp>

namespace test_support::player_mock {

// Starts the stand-in; `code` replaces the default code of the named methods.
std::unique_ptr<test_support::DbusMockPeer> start(
    const std::map<std::string, std::string>& code = {});

}  // namespace test_support::player_mock
