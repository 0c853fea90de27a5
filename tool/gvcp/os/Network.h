// Thin Linux layer under the control stack: Ethernet adapters and their
// IPv4 addresses (rtnetlink), link state and speed (rtnetlink, ethtool), the
// ARP probe of an address (AF_PACKET) and the kernel's IPv4 neighbour table
// (rtnetlink). Nothing here starts a program or goes through a shell.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace OrvkitOs {

// A query of the system that could not be answered, as the tool reports it:
// "<what> failed: <the system's reason>".
class QueryError : public std::runtime_error {
public:
  QueryError(const std::string& what, int error);
};

// Result codes of SendArp, the values the adapter objects test for.
constexpr uint32_t ArpAnswered = 0;         // a station answered
constexpr uint32_t ArpAccessDenied = 5;     // the probe could not be sent (rights)
constexpr uint32_t ArpNoResources = 8;      // the system could not be asked (its tables
                                            // unread, out of descriptors or memory)
constexpr uint32_t ArpGenFailure = 31;      // no adapter can reach the address
constexpr uint32_t ArpBadNetName = 67;      // nobody answered
constexpr uint32_t ArpInvalidParameter = 87;

struct AdapterInfo {
  uint32_t index = 0;            // kernel interface index
  std::string name;              // kernel interface name
  std::string description;       // interface alias, else the name
  std::string friendlyName;      // the name
  uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
  bool up = false;               // operational state "up"
  uint64_t receiveLinkSpeed = 0; // bit/s; 0 when not up; 1 Gbit/s when up
                                 // and the driver reports no speed
};

struct AddressRow {
  uint32_t index = 0;  // interface index
  uint32_t ip = 0;     // host order
  uint32_t mask = 0;   // host order
};

// The Ethernet adapters (link type Ethernet; no loopback, no wireless) in
// the kernel's order. False when the system could not be asked (for
// instance when the process is out of descriptors), with errno telling why
// and the list empty: a failure is never an answer such as "no adapter" or
// "no link".
bool QueryAdapters(std::vector<AdapterInfo>& adapters);
// Every IPv4 address of every interface, in the kernel's order; a failure
// as for QueryAdapters.
bool QueryAddressTable(std::vector<AddressRow>& rows);

// Replaces the two queries above (tests of the adapter scan); an empty
// function restores the kernel queries.
void SetAdapterQuery(std::function<bool(std::vector<AdapterInfo>&)> query);
void SetAddressQuery(std::function<bool(std::vector<AddressRow>&)> query);

// Asks for the hardware address of destination (host order) with an ARP
// request from source's adapter; source 0 picks the adapter whose network
// holds destination. One of the Arp* codes; mac/macLength get the answer.
uint32_t SendArp(uint32_t destination, uint32_t source, uint8_t* mac, uint32_t& macLength);
// How long SendArp waits for an answer, in ms (two requests in that time).
void SetArpTimeout(uint32_t milliseconds);
uint32_t GetArpTimeout();

// The IPv4 neighbour entries of interface ifIndex, one text line each in
// the form "192.168.5.20 lladdr 00:1a:2b:3c:4d:5e PERMANENT" (entries
// without hardware address have no lladdr part). Throws QueryError ("Reading
// the neighbour table failed: <reason>") when the table cannot be read.
std::vector<std::string> ListNeighbours(uint32_t ifIndex);
// Removes the one entry ip (host order) of interface ifIndex; 0 or an errno.
int DeleteNeighbour(uint32_t ifIndex, uint32_t ip);
// Adds or replaces the permanent entry ip -> mac (wire order); 0 or an errno.
int SetPermanentNeighbour(uint32_t ifIndex, uint32_t ip, const uint8_t mac[6]);

}  // namespace OrvkitOs
