// Static neighbour entries through the kernel's neighbour table. No command
// line is built and nothing runs through a shell: the address read back from
// the listing must be a valid IPv4 address, and a delete removes exactly
// the one entry of that address on that interface.
#include "ArpEntry.h"

#include "LogLibrary.h"
#include "os/Network.h"

#include <cstring>
#include <stdexcept>

std::vector<std::string> ListNeighbourEntries(uint32_t index) { return OrvkitOs::ListNeighbours(index); }

bool AddStaticArpEntry(uint32_t index, const MacAddress& mac, const IPv4Address& ip) {
  const std::string macText = mac.GetText();
  const uint8_t* bytes = mac.GetBytes();
  const uint8_t wire[6] = {bytes[5], bytes[4], bytes[3], bytes[2], bytes[1], bytes[0]};

  const std::vector<std::string> listing = ListNeighbourEntries(index);
  if (macText.size() == 17) {
    for (const std::string& line : listing) {
      if (line.find(macText) == std::string::npos) continue;
      const std::string word = line.substr(0, line.find(' '));
      if (word.empty() || word[0] == '/') continue;
      IPv4Address address;
      try {
        address = ParseIPv4(word);
      } catch (const std::exception&) {
        continue;
      }
      OrvkitOs::DeleteNeighbour(index, address.GetValue());
    }
  }
  const int error = OrvkitOs::SetPermanentNeighbour(index, ip.GetValue(), wire);
  if (error != 0)
    LogLine(LogError, "kilnset", "AddStaticArpEntry", "Adding the neighbour entry failed: ", std::strerror(error));
  return error == 0;
}
