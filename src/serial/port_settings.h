#pragma once
// The line settings a port takes and the error it throws: what the port
// component, its workers and the terminator notation share.
#include <stdexcept>
#include <string>
#include <utility>

namespace vardex {

enum TParity { ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE };
enum TStopBit { sbONE, sbONE5, snTWO };
enum TReceiveMode { rmRAW, rmTERM };

class EComError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // For a failed open: the device file tried and the system's error number.
    EComError(const std::string& Message, std::string DevicePath, int SystemError)
        : std::runtime_error(Message), DevicePath(std::move(DevicePath)), SystemError(SystemError)
    {
    }
    std::string DevicePath;
    int SystemError = 0;
};

} // namespace vardex
