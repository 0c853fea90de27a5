#pragma once
// The acquisition engine of one simulated camera: buffer pool, producer thread, image callbacks.
// (Placeholder until the area that owns this file fills it in.)

namespace Pelkar { namespace sim {

class Stream {
public:
    Stream() = default;
};

}}  // namespace Pelkar::sim
