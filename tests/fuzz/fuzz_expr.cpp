// Fuzz target: the expression evaluator over a small variable map.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tzo_parser/tzo_exception.h"
#include "tzo_parser/tzo_expr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    AttrsMap vars{{"A", "1"}, {"B", "0x10"}, {"C", "010"}, {"EMPTY", ""}, {"BAD", "1z"}, {"a.b", "7"}};
    TzoExpr evaluator;
    evaluator.setVars(&vars);
    char* p = text.data();
    u_int64_t value = 0;
    try {
        int rc = evaluator.expr(&p, &value);
        if (rc >= 0 && (p < text.data() || p > text.data() + size)) {
            __builtin_trap();  // consumed more than the text
        }
    } catch (const TzoException&) {
        // a rejected expression
    }
    return 0;
}
