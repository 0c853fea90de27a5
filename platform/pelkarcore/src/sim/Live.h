#pragma once
// Live-object accounting of library objects, read by tests through the
// control API (pelkarsim_live_*). A class registers each object in its
// constructors and unregisters it in its destructor; destroying an object
// that is not registered (a double destruction, or one never made) is
// counted as an error.
namespace Pelkar { namespace sim {

void LiveAdd(char const *cls, void const *object);
void LiveRemove(char const *cls, void const *object);

}}  // namespace Pelkar::sim
