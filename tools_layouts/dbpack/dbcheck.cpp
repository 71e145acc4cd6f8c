// vantrel_dbcheck: build-time check of the embedded register databases and address maps.
//
//   vantrel_dbcheck <stamp> [--tzo <device> <text> <node>[,<node>...]]... [--map <device> <text> <path>[,<path>...]]...
//                           [--tool <database> <text> <node>[,<node>...]]...
//
// <device> is a device-table name ("Arvexa4"). For --tzo, the text must load as a
// strict register description, every listed node must lay out, and the database
// built into the library for the device must unpack to the same text. --tool checks
// a database without a device identity the same way, named as its getter
// get_tzo_<database>_str is. For --map,
// the built-in map must unpack to the text, parse, and hold every listed path
// (without the device prefix). On success the stamp file is written.
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dev_mgt/cr_address_map.h"
#include "tools_layouts/tzo_databases.h"
#include "tzo_parser/tzo.h"

namespace {

struct FreeText {
    void operator()(char* p) const { free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

bool fail(const std::string& what, const std::string& why)
{
    fprintf(stderr, "vantrel_dbcheck: %s: %s\n", what.c_str(), why.c_str());
    return false;
}

bool read_text(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

std::vector<std::string> split(const std::string& list)
{
    std::vector<std::string> out;
    std::stringstream s(list);
    for (std::string item; std::getline(s, item, ',');) {
        if (!item.empty())
            out.push_back(item);
    }
    return out;
}

// The databases without a device identity, by the name in their getter.
struct ToolDatabase {
    const char* name;
    char* (*getter)();
};
const ToolDatabase kToolDatabases[] = {
    {"switch_register_access_table", get_tzo_switch_register_access_table_str},
    {"hca_register_access_table", get_tzo_hca_register_access_table_str},
    {"vrqareg_access_regs_ext", get_tzo_vrqareg_access_regs_ext_str},
    {"vrqareg_access_regs", get_tzo_vrqareg_access_regs_str},
    {"kwez", get_tzo_kwez_str},
    {"tlmofw", get_tzo_tlmofw_str},
    {"tools_open", get_tzo_tools_open_str},
    {"tools", get_tzo_tools_str},
    {"fpga_dralle", get_tzo_fpga_dralle_str},
};

char* (*tool_getter(const std::string& name))()
{
    for (const ToolDatabase& db : kToolDatabases) {
        if (name == db.name)
            return db.getter;
    }
    return nullptr;
}

// The text loads strictly, lays out every listed node, and is what the library unpacks.
bool check_tzo(const std::string& what, char* embedded_text, const std::string& file,
               const std::vector<std::string>& nodes)
{
    Text embedded(embedded_text);
    std::string text;
    if (!read_text(file, text))
        return fail(file, "cannot read");
    Tzo tzo;
    if (!tzo.loadFromString(text.c_str(), false, nullptr, true, false)) {
        return fail(file, "does not load: " + tzo.getLastError());
    }
    for (const std::string& node : nodes) {
        std::unique_ptr<TzoInstance> inst(tzo.createLayout(node, false, nullptr, -1, false, false));
        if (!inst)
            return fail(file, "node " + node + " does not lay out: " + tzo.getLastError());
    }
    if (!embedded || text != embedded.get()) {
        return fail(file, "the database built in for " + what + " differs");
    }
    return true;
}

bool check_map(dm_dev_id_t id, const std::string& file, const std::vector<std::string>& paths)
{
    std::string text;
    if (!read_text(file, text))
        return fail(file, "cannot read");
    Text builtin(cr_builtin_map_text(id));
    const char* prefix = cr_map_prefix(id);
    if (!builtin || !prefix || text != builtin.get()) {
        return fail(file, std::string("the map built in for ") + dm_dev_type2str(id) + " differs");
    }
    CrAddressMap map;
    std::string bad_line;
    if (!map.parse(text.data(), text.size(), prefix, bad_line))
        return fail(file, "bad line: " + bad_line);
    for (const std::string& path : paths) {
        if (!map.find(std::string(prefix) + "->" + path))
            return fail(file, "no field " + path);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || (argc - 2) % 4 != 0) {
        fprintf(stderr, "usage: vantrel_dbcheck <stamp> [--tzo|--map|--tool <device|database> <text> <names>]...\n");
        return 2;
    }
    for (int i = 2; i < argc; i += 4) {
        const std::string kind = argv[i];
        const std::vector<std::string> names = split(argv[i + 3]);
        if (kind == "--tool") {
            char* (*getter)() = tool_getter(argv[i + 1]);
            if (!getter) {
                fprintf(stderr, "vantrel_dbcheck: no database %s\n", argv[i + 1]);
                return 2;
            }
            if (!check_tzo(argv[i + 1], getter(), argv[i + 2], names))
                return 1;
            continue;
        }
        const dm_dev_id_t id = dm_dev_str2type(argv[i + 1]);
        if (id == DeviceUnknown || (kind != "--tzo" && kind != "--map")) {
            fprintf(stderr, "vantrel_dbcheck: bad group %s %s\n", argv[i], argv[i + 1]);
            return 2;
        }
        const bool ok = kind == "--tzo" ? check_tzo(dm_dev_type2str(id), get_tzo_str_by_dev_id(id), argv[i + 2], names)
                                        : check_map(id, argv[i + 2], names);
        if (!ok) {
            return 1;
        }
    }
    std::ofstream stamp(argv[1], std::ios::trunc);
    stamp << "checked\n";
    return stamp.flush() ? 0 : 1;
}
