#pragma once
// A trace message from the library itself (severity 1 Info, 2 Warning,
// 3 Error), written like the messages of PelkTrace.
#include <string>

namespace Pelkar { namespace sim {

void Trace(int severity, std::string const &message);

}}  // namespace Pelkar::sim
