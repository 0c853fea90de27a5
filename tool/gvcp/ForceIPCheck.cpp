/*
 * Judges discovery answers against one forced address configuration. Sent collects request ids,
 * StartWindow clears the flags, and Offer runs each datagram through Classify and stores the
 * verdict. An id must be recorded before its answer is offered, or that answer is ignored.
 */
#include "ForceIPCheck.h"

#include "OrvanePacket.h"

#include <algorithm>
#include <cstring>

ForceIPCheck::ForceIPCheck(const uint8_t mac[6], uint32_t ip, uint32_t mask, uint32_t gateway)
    : ip(ip), mask(mask), gateway(gateway) {
  std::memcpy(this->mac, mac, 6);
}

void ForceIPCheck::Sent(uint16_t id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// The ids and the stored confirmation survive, since they belong to the exchange and not to one
// window.
void ForceIPCheck::StartWindow() {
  seen = false;
  confirmed = false;
}

ForceIPCheck::Answer ForceIPCheck::Classify(const uint8_t* datagram, int length, uint32_t senderIp) const {
  OrvaneDiscoveryAcknowledge acknowledge(datagram, length);
  if (acknowledge.status != StatusSuccess) return Answer::Ignored;
  // Only answers to this exchange's own check discoveries: nothing that an
  // earlier exchange (another candidate address) left queued.
  if (std::find(ids.begin(), ids.end(), acknowledge.id) == ids.end()) return Answer::Ignored;
  const uint8_t* data = acknowledge.data.get();
  if (!CarriesMac(data, mac)) return Answer::Ignored;
  const uint32_t announced = ReadU32(data + DiscoveryAckOffset::CurrentIp);
  if (senderIp != announced) return Answer::Ignored;
  // The right address with a different mask or gateway gives Other: seen, but not confirmed.
  if (announced == ip && ReadU32(data + DiscoveryAckOffset::CurrentSubnet) == mask &&
      ReadU32(data + DiscoveryAckOffset::DefaultGateway) == gateway)
    return Answer::Confirms;
  return Answer::Other;
}

bool ForceIPCheck::Offer(const uint8_t* datagram, int length, uint32_t senderIp) {
  switch (Classify(datagram, length, senderIp)) {
    case Answer::Ignored:
      return false;
    case Answer::Other:
      seen = true;
      return false;
    case Answer::Confirms:
      seen = true;
      confirmed = true;
      // Copied, so the caller may reuse its receive buffer.
      confirmation.assign(datagram, datagram + length);
      return true;
  }
  return false;
}
