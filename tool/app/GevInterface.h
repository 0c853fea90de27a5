// The tool's entry to the control stack: starts and stops it and lists the
// PC's Ethernet adapters.
#pragma once

#include "NetworkInterface.h"

#include <memory>
#include <vector>

class GevInterface {
public:
  // Starts the control stack (Orvkit::Init with "", control not required).
  GevInterface();
  // Stops the control stack, then releases the adapter objects.
  virtual ~GevInterface();
  GevInterface(const GevInterface&) = delete;
  GevInterface& operator=(const GevInterface&) = delete;

  // Rescans the adapters; empty when the stack lists none.
  virtual std::vector<std::shared_ptr<NetworkInterface>> GetNetworkInterfaces();

  std::vector<std::shared_ptr<NetworkInterface>> interfaces;
};
