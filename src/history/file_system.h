#pragma once
#include <string>

namespace vardex::history {

// The name of the network file system (NFS, SMB/CIFS, ...) holding Path, or
// empty when it is local or cannot be told.
std::string NetworkFileSystemOf(const std::string& Path);

} // namespace vardex::history
