// Construction, destruction and error bookkeeping of the model.
#include <cstdio>

#include "tzo_parser/tzo.h"

using std::string;

// Frees what the model owns, gathers error messages by kind and prints them, and formats bit
// addresses for messages. A Tzo owns its configs and nodes, a node its fields, and an instance its
// subtree, so deleting an owner frees all below it.
string formatAddr(u32 offs, u32 size)
{
    char buf[64];
    // Offset 40 with size 8 prints "0x4.8:8": the byte address of the 32-bit word, the bit within
    // it, then the size in bits.
    snprintf(buf, sizeof(buf), "0x%x.%u:%u", offs / 32 * 4, offs % 32, size);
    return buf;
}

TzoNode::~TzoNode()
{
    for (TzoField* f : fields) {
        delete f;
    }
    // Fields dropped by a condition sit in this list alone, so no field is freed twice.
    for (TzoField* f : condFields) {
        delete f;
    }
}

TzoInstance::~TzoInstance()
{
    for (TzoInstance* child : subItems) {
        delete child;
    }
}

Tzo::Tzo()
{
    _tzoExpr.setVars(nullptr);
}

Tzo::~Tzo()
{
    for (TzoConfig* c : configs) {
        delete c;
    }
    for (auto& entry : nodesMap) {
        delete entry.second;
    }
}

void Tzo::insertNewException(const string& exceptionType, const string& exceptionTxt)
{
    tzoExceptionMap[exceptionType].push_back(exceptionTxt);
}

void Tzo::fetchTzoExceptionsMap(const ExceptionsMap& otherMap)
{
    for (const char* kind :
         {ExceptionHolder::FATAL_EXCEPTION, ExceptionHolder::ERROR_EXCEPTION, ExceptionHolder::WARN_EXCEPTION}) {
        ExceptionsMap::const_iterator it = otherMap.find(kind);
        if (it != otherMap.end()) {
            // Appends, so messages already stored stay in front.
            std::list<string>& dst = tzoExceptionMap[kind];
            dst.insert(dst.end(), it->second.begin(), it->second.end());
        }
    }
}

string Tzo::printTzoExceptionMap() const
{
    string out;
    for (const char* kind :
         {ExceptionHolder::FATAL_EXCEPTION, ExceptionHolder::ERROR_EXCEPTION, ExceptionHolder::WARN_EXCEPTION}) {
        ExceptionsMap::const_iterator it = tzoExceptionMap.find(kind);
        if (it == tzoExceptionMap.end()) {
            continue;
        }
        for (const string& msg : it->second) {
            out += string("-") + kind + "- " + msg + ";";
        }
    }
    return out;
}
