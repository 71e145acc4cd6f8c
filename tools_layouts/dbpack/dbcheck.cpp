// vantrel_dbcheck: build-time check of the embedded register databases and address maps.
//
//   vantrel_dbcheck <stamp> [--tzo <device> <text> <node>[,<node>...]]... [--map <device> <text> <path>[,<path>...]]...
//
// <device> is a device-table name ("Arvexa4"). For --tzo, the text must load as a
// strict register description, every listed node must lay out, and the database
// built into the library for the device must unpack to the same text. For --map,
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

bool fail(const std::string& what, const std::string& why) {
    fprintf(stderr, "vantrel_dbcheck: %s: %s\n", what.c_str(), why.c_str());
    return false;
}

bool read_text(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> out;
    std::stringstream s(list);
    for (std::string item; std::getline(s, item, ',');) {
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

bool check_tzo(dm_dev_id_t id, const std::string& file, const std::vector<std::string>& nodes) {
    std::string text;
    if (!read_text(file, text)) return fail(file, "cannot read");
    Tzo tzo;
    if (!tzo.loadFromString(text.c_str(), false, nullptr, true, false)) {
        return fail(file, "does not load: " + tzo.getLastError());
    }
    for (const std::string& node : nodes) {
        std::unique_ptr<TzoInstance> inst(tzo.createLayout(node, false, nullptr, -1, false, false));
        if (!inst) return fail(file, "node " + node + " does not lay out: " + tzo.getLastError());
    }
    Text embedded(get_tzo_str_by_dev_id(id));
    if (!embedded || text != embedded.get()) {
        return fail(file, std::string("the database built in for ") + dm_dev_type2str(id) + " differs");
    }
    return true;
}

bool check_map(dm_dev_id_t id, const std::string& file, const std::vector<std::string>& paths) {
    std::string text;
    if (!read_text(file, text)) return fail(file, "cannot read");
    Text builtin(cr_builtin_map_text(id));
    const char* prefix = cr_map_prefix(id);
    if (!builtin || !prefix || text != builtin.get()) {
        return fail(file, std::string("the map built in for ") + dm_dev_type2str(id) + " differs");
    }
    CrAddressMap map;
    std::string bad_line;
    if (!map.parse(text.data(), text.size(), prefix, bad_line)) return fail(file, "bad line: " + bad_line);
    for (const std::string& path : paths) {
        if (!map.find(std::string(prefix) + "->" + path)) return fail(file, "no field " + path);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (argc - 2) % 4 != 0) {
        fprintf(stderr, "usage: vantrel_dbcheck <stamp> [--tzo|--map <device> <text> <names>]...\n");
        return 2;
    }
    for (int i = 2; i < argc; i += 4) {
        const std::string kind = argv[i];
        const dm_dev_id_t id = dm_dev_str2type(argv[i + 1]);
        if (id == DeviceUnknown || (kind != "--tzo" && kind != "--map")) {
            fprintf(stderr, "vantrel_dbcheck: bad group %s %s\n", argv[i], argv[i + 1]);
            return 2;
        }
        const std::vector<std::string> names = split(argv[i + 3]);
        if (!(kind == "--tzo" ? check_tzo(id, argv[i + 2], names) : check_map(id, argv[i + 2], names))) {
            return 1;
        }
    }
    std::ofstream stamp(argv[1], std::ios::trunc);
    stamp << "checked\n";
    return stamp.flush() ? 0 : 1;
}
