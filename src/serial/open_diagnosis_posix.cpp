/*
 * Maps the errno value of a failed open to one piece of advice, or to an empty string when the
 * value has none. The helpers examine the device and the machine at the time of the call, so the
 * hint tells the state during the diagnosis, which may differ from that at the open.
 */
#include "serial/open_diagnosis.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "serial/port_names.h"

namespace vardex {

namespace {

std::string GroupOf(const std::string& DevicePath)
{
    struct stat Info {};
    // Empty means the file could not be examined; a group without a name is given by its number
    // instead.
    if (::stat(DevicePath.c_str(), &Info) != 0) return {};
    const struct group* Group = ::getgrgid(Info.st_gid);
    return Group ? Group->gr_name : std::to_string(Info.st_gid);
}

std::string PermissionHint(const std::string& DevicePath)
{
    const std::string Group = GroupOf(DevicePath);
    // Joining group root would grant far more than this port, so that case gets the same neutral
    // text as an unknown group.
    if (Group.empty() || Group == "root") return "You may not read and write " + DevicePath + ": ask for access to it";
    return DevicePath + " belongs to group " + Group + ": add yourself with \"sudo usermod -a -G " + Group +
           " $USER\", then log in again";
}

std::string BusyHint(const std::string& DevicePath, const TSystemRoots& Roots)
{
    // Holders hold the device itself: a /dev/serial/by-id link never shows in their descriptors.
    std::error_code Unresolved;
    const std::filesystem::path Device = std::filesystem::canonical(DevicePath, Unresolved);
    const auto Holders = ProcessesHolding(Unresolved ? DevicePath : Device.string(), Roots);
    // The open reported the device busy even if no holder can be found, so the text then names
    // none.
    if (Holders.empty()) return DevicePath + " is locked by another program";
    std::string Text = DevicePath + " is in use by process";
    for (const std::string& Holder : Holders) Text += " " + Holder;
    return Text;
}

std::string MissingHint(const std::string& Port, const TSystemRoots& Roots)
{
    std::string Text = PortsOnThisMachine(Roots);
    if (MenuPortNumber(Port) != 0) Text += " (set VARDEX_" + Port + " to use one of them as " + Port + ")";
    return Text;
}

} // namespace

std::string OpenFailureHint(const std::string& Port, const std::string& DevicePath, int SystemError,
                            const TSystemRoots& Roots)
{
    switch (SystemError) {
    case EACCES:
    case EPERM: return PermissionHint(DevicePath);
    case EBUSY: return BusyHint(DevicePath, Roots);
    case ENOENT:
    case ENODEV:
    case ENXIO: return MissingHint(Port, Roots);
    case ENOTTY:
    case EINVAL: return DevicePath + " is not a terminal, so it cannot be a serial port";
    case EIO: return "No hardware answers behind " + DevicePath;
    default: return {};
    }
}

} // namespace vardex
