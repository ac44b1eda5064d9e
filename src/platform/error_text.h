#pragma once
#include <string>

namespace vardex {

// The system's text for an error number (errno here, GetLastError on
// Windows), without the trailing blanks, line breaks and full stops that
// would spoil a message box.
std::string SystemErrorText(int Error);

} // namespace vardex
