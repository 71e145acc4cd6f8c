// Common types of the register-description model.
#pragma once

#include <sys/types.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "tzo_parser/tzo_attrs_map.h"

typedef u_int32_t u32;
typedef u_int64_t u64;

class TzoField;
class TzoNode;
class TzoConfig;
class TzoInstance;

typedef std::vector<std::string> StringVector;
typedef std::vector<TzoField*> FieldsList;
typedef std::map<std::string, TzoNode*> NodesMap;
typedef std::vector<TzoConfig*> ConfigList;
// Instance path -> attribute overrides (from instance_ops).
typedef std::map<std::string, AttrsMap> InstanceAttrs;
// Error kind ("FATAL", "ERROR", "WARNING") -> messages in arrival order.
typedef std::map<std::string, std::list<std::string> > ExceptionsMap;

struct IncludeFileInfo {
    std::string fullPath;          // the path that was opened
    std::string includedFromFile;  // including document, "ROOT" for the main file
    int includedFromLine = 0;      // line of the include element; -1 for load-time include dirs
};
typedef std::map<std::string, IncludeFileInfo> IncludeFileMap;

// Progress callback; the layout builder and the parser call progress(0, 0).
class TzoProgress {
public:
    virtual ~TzoProgress() {}
    virtual void progress(int, int) = 0;
};
