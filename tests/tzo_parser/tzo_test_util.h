// Helpers shared by the register-description tests.
#pragma once

#include <memory>
#include <string>

#include "tzo_parser/tzo.h"

namespace tzotest {

// Wraps node and field elements into a document.
inline std::string doc(const std::string& body, const std::string& configs = "")
{
    return "<NodesDefinition>\n" + configs + body + "</NodesDefinition>\n";
}

struct Loaded {
    // Created along with the struct, so error() can dereference it even after a failed load.
    std::unique_ptr<Tzo> tzo{new Tzo()};
    bool ok = false;
    std::string error() const { return tzo->getLastError(); }
};

// A failed load still returns its Tzo, with ok false, so the test can read the reason through
// error().
inline Loaded loadText(const std::string& text, bool addReserved = false, bool strict = false, bool extraChecks = false)
{
    Loaded l;
    l.ok = l.tzo->loadFromString(text.c_str(), addReserved, nullptr, strict, extraChecks);
    return l;
}

// Uses find because operator[] would add a null entry to the map for an unknown name; such a name
// gives null here.
inline TzoNode* node(Loaded& l, const std::string& name)
{
    NodesMap::iterator it = l.tzo->nodesMap.find(name);
    return it == l.tzo->nodesMap.end() ? nullptr : it->second;
}

// "name@offset:size" of every field of a node, in list order.
inline std::string fieldList(const TzoNode* n)
{
    std::string out;
    for (const TzoField* f : n->fields) {
        out += (out.empty() ? "" : " ") + f->name + "@" + std::to_string(f->offset) + ":" + std::to_string(f->size);
    }
    return out;
}

// Covers condFields, where a field goes when its inst_if is false, for example X == 4 with X
// defined as 3.
inline std::string condList(const TzoNode* n)
{
    std::string out;
    for (const TzoField* f : n->condFields) {
        out += (out.empty() ? "" : " ") + f->name + "@" + std::to_string(f->offset);
    }
    return out;
}

}  // namespace tzotest
