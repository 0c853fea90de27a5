#pragma once
// Process-wide journal of library calls, read by tests through the control API
// (pelkarsim_journal_take_all). Entries are short texts such as "SetFeature(Gain,int32,1)".
#include <string>
#include <vector>

namespace Pelkar { namespace sim {

void JournalAdd(std::string const &entry);
std::vector<std::string> JournalTake();  // returns and clears the journal
void JournalClear();

}}  // namespace Pelkar::sim
