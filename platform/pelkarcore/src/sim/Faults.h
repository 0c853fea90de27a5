#pragma once
// Fault injection: tests arm an operation (by its journal name, such as
// "CamBase::Connect") to throw on its next calls (pelkarsim_fail). Every
// library operation calls CheckFault with its name before it does anything.
namespace Pelkar { namespace sim {

// Exception kinds a test can arm.
enum FaultKind {
    kFaultPelkException = 0,
    kFaultFeatureAccess = 1,
    kFaultNoAccess = 2,
    kFaultNotConnected = 3,
    kFaultNoImageBuffer = 4,
    kFaultFileAccess = 5,
    kFaultInvalidArgument = 6,
    kFaultBadAlloc = 7,      // std::bad_alloc
    kFaultStdException = 8,  // std::runtime_error
    kFaultForeign = 9,       // an int, which is no std::exception
    kFaultDerivedFileAccess = 10,  // a class derived from FileAccessException
    kFaultOtherPelk = 11,          // derived from PelkException but none of the six
};

void CheckFault(char const *op);
void ClearFaults();

}}  // namespace Pelkar::sim
