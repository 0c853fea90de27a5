// IPv4 address/mask value of the tool and its strict text form.
#pragma once

#include <cstdint>
#include <string>

class IPv4Address {
public:
  IPv4Address(uint32_t value = 0) : value(value) {}
  uint32_t GetValue() const { return value; }
  bool operator==(const IPv4Address& other) const { return value == other.value; }
  bool operator!=(const IPv4Address& other) const { return value != other.value; }

  uint32_t value;  // host order
};

struct IPv4AddressPair {
  IPv4Address ip;
  IPv4Address mask;
};

// Canonical dotted text ("192.168.1.10") or a prefix length ("/24").
// Throws std::invalid_argument ("Invalid IP format.", "Invalid bitmask.",
// "invalid stoul argument") or std::out_of_range ("stoul argument out of range").
IPv4Address ParseIPv4(const std::string& text);
std::string IPv4ToString(const IPv4Address& address);
