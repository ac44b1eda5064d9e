#include "serial/open_diagnosis.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "serial/port_names.h"

namespace vardex {

namespace {

std::string GroupOf(const std::string& DevicePath)
{
    struct stat Info {};
    if (::stat(DevicePath.c_str(), &Info) != 0) return {};
    const struct group* Group = ::getgrgid(Info.st_gid);
    return Group ? Group->gr_name : std::to_string(Info.st_gid);
}

std::string PermissionHint(const std::string& DevicePath)
{
    const std::string Group = GroupOf(DevicePath);
    if (Group.empty() || Group == "root") return "You may not read and write " + DevicePath + ": ask for access to it";
    return DevicePath + " belongs to group " + Group + ": add yourself with \"sudo usermod -a -G " + Group +
           " $USER\", then log in again";
}

std::string BusyHint(const std::string& DevicePath, const TSystemRoots& Roots)
{
    const auto Holders = ProcessesHolding(DevicePath, Roots);
    if (Holders.empty()) return DevicePath + " is locked by another program";
    std::string Text = DevicePath + " is in use by process";
    for (const std::string& Holder : Holders) Text += " " + Holder;
    return Text;
}

std::string MissingHint(const std::string& Port, const TSystemRoots& Roots)
{
    std::string Text;
    const auto Ports = ListSerialPorts(false, Roots);
    if (Ports.empty()) {
        Text = "No serial port found on this machine";
    } else {
        Text = "Serial ports on this machine:";
        for (const auto& Found : Ports) Text += " " + Found.Device;
    }
    if (MenuPortNumber(Port) != 0) Text += " (set VARDEX_" + Port + " to use one of them as " + Port + ")";
    return Text;
}

} // namespace

std::vector<std::string> DescribeOpenFailure(const std::string& Port, const std::string& DevicePath, int SystemError,
                                             const TSystemRoots& Roots)
{
    std::vector<std::string> Lines;
    if (Port != DevicePath) Lines.push_back(Port + " is " + DevicePath);
    if (SystemError == 0) return Lines;
    Lines.push_back(DevicePath + ": " + std::strerror(SystemError));
    switch (SystemError) {
    case EACCES:
    case EPERM: Lines.push_back(PermissionHint(DevicePath)); break;
    case EBUSY: Lines.push_back(BusyHint(DevicePath, Roots)); break;
    case ENOENT:
    case ENODEV:
    case ENXIO: Lines.push_back(MissingHint(Port, Roots)); break;
    case ENOTTY:
    case EINVAL: Lines.push_back(DevicePath + " is not a terminal, so it cannot be a serial port"); break;
    case EIO: Lines.push_back("No hardware answers behind " + DevicePath); break;
    default: break;
    }
    return Lines;
}

} // namespace vardex
