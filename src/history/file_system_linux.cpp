/*
 * Asks the kernel through statfs which file system holds a path and turns the type number into a
 * name. An unlisted type and a failed call, such as for a path that does not exist, both give an
 * empty text.
 */
#include <sys/vfs.h>

#include "history/file_system.h"

namespace vardex::history {

std::string NetworkFileSystemOf(const std::string& Path)
{
    struct statfs Info {};
    if (statfs(Path.c_str(), &Info) != 0) return {};
    // Magic numbers from linux/magic.h and the file systems' own headers.
    switch (static_cast<unsigned long>(Info.f_type)) {
    case 0x6969: return "NFS";
    case 0x517B: return "SMB";
    case 0xFE534D42: return "SMB2";
    case 0xFF534D42: return "CIFS";
    case 0x73757245: return "Coda";
    case 0x5346414F:
    case 0x6B414653: return "AFS";
    case 0x01021997: return "9P";
    case 0x00C36400: return "Ceph";
    case 0x0BD00BD0: return "Lustre";
    case 0x47504653: return "GPFS";
    case 0x013111A8: return "IBRIX";
    default: return {};
    }
}

} // namespace vardex::history
