// Static ARP entries: pins a camera's address to its MAC in the kernel's
// neighbour table of one adapter.
#pragma once

#include "IPv4Address.h"
#include "MacAddress.h"

#include <cstdint>
#include <string>
#include <vector>

// Deletes every neighbour entry of interface index that holds mac (the
// MAC's text found in the entry's listing line, letter case counting), then
// adds the permanent entry ip -> mac. True when the add succeeded. Throws
// std::runtime_error when the neighbour table cannot be read.
bool AddStaticArpEntry(uint32_t index, const MacAddress& mac, const IPv4Address& ip);

// The listing lines of interface index's neighbour table.
std::vector<std::string> ListNeighbourEntries(uint32_t index);
