// The emulated file tree: sysfs and procfs PCI files, /sys/class/infiniband,
// /dev/mem and the driver nodes. Paths under these roots resolve only to
// emulated nodes; everything else under them does not exist.
#ifndef VANTREL_TESTS_EMULATOR_VFS_H
#define VANTREL_TESTS_EMULATOR_VFS_H

#include <string>
#include <vector>

namespace vemu {

class Adapter;

enum class NodeKind { Missing, Dir, Link, Text, Config, Resource0, DevMem, DriverCr, DriverConf };

struct DirEntry {
    std::string name;
    unsigned char type;  // DT_DIR, DT_LNK, DT_REG, DT_CHR
};

struct Node {
    NodeKind kind = NodeKind::Missing;
    Adapter* adapter = nullptr;
    std::string text;  // contents of a Text node, target of a Link
    std::vector<DirEntry> entries;
    bool proc = false;        // a /proc/bus/pci configuration file
    bool unreadable = false;  // a Text node that refuses reading (EACCES)
};

// True when an absolute path lies under an emulated root; `norm` is its
// normalised form. `refused` is set for such paths with ".." components,
// which the emulator does not resolve (fail closed).
bool emulated_path(const char* path, std::string& norm, bool& refused);

// Resolves a normalised emulated path; links in the middle are followed, the
// last one only with follow_last.
Node resolve(const std::string& norm, bool follow_last);

}  // namespace vemu

#endif
