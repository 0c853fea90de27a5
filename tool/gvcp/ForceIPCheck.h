// What FORCEIP's checks take from the discovery answers they receive.
//
// Each check of one FORCEIP exchange sends a discovery and listens for a
// while. A camera may answer late, so an answer to an earlier check of the
// same exchange can arrive during a later one: every check of the exchange
// takes the answers to all of its discoveries, late ones included, and
// nothing else. An answer counts only when it carries the camera's MAC and
// comes from the address that it announces; it confirms when that
// address, the mask and the gateway are the ones forced. A check ends at a
// confirming answer or at the end of its window; an answer that does not
// confirm is noted (the camera was seen) but ends nothing, so another host
// that answers with the camera's MAC cannot decide the check.
#pragma once

#include <cstdint>
#include <vector>

class ForceIPCheck {
public:
  // mac: six bytes, last wire byte first (as FORCEIP takes it); the rest in
  // host order.
  ForceIPCheck(const uint8_t mac[6], uint32_t ip, uint32_t mask, uint32_t gateway);

  // A check discovery of this exchange went out with request id id.
  void Sent(uint16_t id);
  // Starts the window of a new check: nothing seen or confirmed yet.
  void StartWindow();
  // Takes one received datagram from senderIp (host order). True when it
  // confirms the configuration: the check then ends.
  bool Offer(const uint8_t* datagram, int length, uint32_t senderIp);

  // The camera answered in this window (confirming or not).
  bool Seen() const { return seen; }
  // The camera answered in this window with the configuration forced.
  bool Confirmed() const { return confirmed; }
  // The last confirming answer of the exchange as received (empty before).
  const std::vector<uint8_t>& Confirmation() const { return confirmation; }

  enum class Answer { Ignored, Other, Confirms };
  // What one datagram tells, without changing the window.
  Answer Classify(const uint8_t* datagram, int length, uint32_t senderIp) const;

private:
  uint8_t mac[6];
  uint32_t ip, mask, gateway;
  std::vector<uint16_t> ids;  // request ids of this exchange's check discoveries
  bool seen = false;
  bool confirmed = false;
  std::vector<uint8_t> confirmation;
};
