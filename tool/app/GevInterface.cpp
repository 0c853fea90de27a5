#include "GevInterface.h"

#include "Defaults.h"
#include "Orvkit.h"
#include "OrvaneInterface.h"
#include "os/Network.h"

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
  const OrvaneStatus status = Orvkit::UpdateInterfaces(list);
  // The adapters or their addresses could not be read: that is no answer
  // such as "no adapter", and the run reports it.
  if (Orvkit::Context().queryError != 0)
    throw OrvkitOs::QueryError("Reading the network adapters", Orvkit::Context().queryError);
  if (status == StatusSuccess && list != nullptr) {
    for (OrvaneInterface* adapter : *list) interfaces.push_back(std::make_shared<NetworkInterface>(adapter));
  }
  return interfaces;
}
