#include "GevInterface.h"

#include "Defaults.h"
#include "Orvkit.h"
#include "OrvaneInterface.h"

GevInterface::GevInterface() {
  Orvkit::Init("");
  Orvkit::SetControlRequired(false);
}

GevInterface::~GevInterface() {
  Orvkit::Shutdown();
  interfaces.clear();
}

std::vector<std::shared_ptr<NetworkInterface>> GevInterface::GetNetworkInterfaces() {
  interfaces.clear();
  std::vector<OrvaneInterface*>* list = nullptr;
  if (Orvkit::UpdateInterfaces(list) == StatusSuccess && list != nullptr) {
    for (OrvaneInterface* adapter : *list) interfaces.push_back(std::make_shared<NetworkInterface>(adapter));
  }
  return interfaces;
}
