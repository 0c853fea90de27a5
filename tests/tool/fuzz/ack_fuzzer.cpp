// libFuzzer target over every acknowledge parser: each reads only within the
// datagram it is given, whatever the bytes.
#include "OrvanePacket.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // An exactly sized copy, so that a read past the datagram is caught.
  std::unique_ptr<uint8_t[]> datagram(new uint8_t[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(datagram.get(), data, size);
  const int length = static_cast<int>(size);

  OrvaneDiscoveryAcknowledge discovery(datagram.get(), length);
  std::string text;
  discovery.GetMacAddress(text);
  discovery.GetManufacturerName(text);
  discovery.GetModelName(text);
  discovery.GetSerialNumber(text);
  discovery.HasSameMac(discovery);

  OrvaneForceIPAcknowledge forceIP(datagram.get(), length);
  OrvaneReadregAcknowledge readreg(datagram.get(), length);
  uint32_t value = 0;
  for (uint32_t i = 0; i < readreg.values.size() + 1; ++i) readreg.GetValue(i, value);
  OrvaneWriteregAcknowledge writereg(datagram.get(), length);
  (void)forceIP.status;
  (void)writereg.index;
  return 0;
}
