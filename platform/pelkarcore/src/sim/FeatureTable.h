#pragma once
// The typed feature store of one simulated camera.
// (Placeholder until the area that owns this file fills it in.)

namespace Pelkar { namespace sim {

class FeatureTable {
public:
    FeatureTable() = default;
};

}}  // namespace Pelkar::sim
