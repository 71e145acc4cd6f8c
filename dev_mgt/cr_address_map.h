// Parsed address map of one device model; the text form and its parser.
#ifndef VANTREL_DEV_MGT_CR_ADDRESS_MAP_H
#define VANTREL_DEV_MGT_CR_ADDRESS_MAP_H

#include <string>
#include <unordered_map>

#include "dev_mgt/cr_access.h"
#include "dev_mgt/tools_dev_types.h"

class CrAddressMap {
public:
    // Parses a map text, one field a line: "<name> 0x<hex address> <width>" or
    // "<name> 0x<hex address>.<start bit> <width>"; blank lines are skipped and a
    // name given twice keeps its last line. On a bad line returns false with the
    // line in bad_line.
    bool parse(const char* text, size_t len, const std::string& prefix, std::string& bad_line);

    // The record of a full path "<prefix>-><name>", or null.
    cr_reg_t* find(const std::string& path);
    size_t size() const { return _fields.size(); }

private:
    // Node-based: records and their path texts keep their addresses.
    std::unordered_map<std::string, cr_reg_t> _fields;
};

// Path prefix of a model with a built-in map or a map file ("CR_ARVEXA4"), or null.
const char* cr_map_prefix(dm_dev_id_t dev_id);

// The built-in map text of a model as a new text that the caller frees; null when
// the model has none or it cannot be unpacked.
char* cr_builtin_map_text(dm_dev_id_t dev_id);

#endif
