// Status codes of the control stack. Values outside 0x8080..0x809F (and
// 0x8000/0x8001) are device status codes passed through from an acknowledge.
#pragma once

#include <cstdint>

using OrvaneStatus = uint32_t;

// Success is not zero, so a result has to be compared with StatusSuccess; used as a plain
// condition, it would count as true.
constexpr OrvaneStatus StatusSuccess = 0x8000;
constexpr OrvaneStatus StatusNotImplemented = 0x8001;
constexpr OrvaneStatus StatusNoSocket = 0x8080;
constexpr OrvaneStatus StatusSendFailed = 0x8082;
constexpr OrvaneStatus StatusBufferOrIndex = 0x8085;
constexpr OrvaneStatus StatusSocketOption = 0x8086;
constexpr OrvaneStatus StatusTimeout = 0x8087;
// AdapterSocket also gives this for a datagram larger than the caller's buffer, not just for a
// failed system call.
constexpr OrvaneStatus StatusSocketError = 0x8089;
constexpr OrvaneStatus StatusBadAnswer = 0x808A;
constexpr OrvaneStatus StatusNotParsed = 0x808B;
constexpr OrvaneStatus StatusNotSupported = 0x808C;
constexpr OrvaneStatus StatusException = 0x808D;
// UpdateInterfaces returns this both before Init, with a null list, and when the scan leaves the
// list empty.
constexpr OrvaneStatus StatusNoInterface = 0x808E;
constexpr OrvaneStatus StatusInvalidParameter = 0x808F;
constexpr OrvaneStatus StatusChannelNotFound = 0x8092;
constexpr OrvaneStatus StatusAddressIndex = 0x8097;
constexpr OrvaneStatus StatusMessageTooLarge = 0x8098;
constexpr OrvaneStatus StatusNoControlAccess = 0x809E;
constexpr OrvaneStatus StatusPendingAck = 0x809F;
