#pragma once
// Owning handles over the sd-event objects the bus thread uses.

#include <systemd/sd-event.h>

#include <memory>

#include <common/unique_fd.hpp>

namespace playhost {

struct EventUnref {
    void operator()(sd_event* e) const noexcept { sd_event_unref(e); }
};
struct EventSourceUnref {
    void operator()(sd_event_source* s) const noexcept { sd_event_source_disable_unref(s); }
};
using EventPtr = std::unique_ptr<sd_event, EventUnref>;
using EventSourcePtr = std::unique_ptr<sd_event_source, EventSourceUnref>;

using common::UniqueFd;

}  // namespace playhost
