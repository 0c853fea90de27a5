#pragma once
// The chunks, camera events and plug-and-play events of one simulated camera.
// (Placeholder until the area that owns this file fills it in.)

namespace Pelkar { namespace sim {

class EventHub {
public:
    EventHub() = default;
};

}}  // namespace Pelkar::sim
