/*
 * Computes the value of expression text while reading it, with no tree built in between. expr()
 * resets the parse state and enters GetBinaryOp at the loosest priority; each level takes its
 * operands from the next tighter one, down to GetUnaryOp and GetToken, which calls GetBinaryOp
 * again for a parenthesised part. They all move the same str and share one state flag that tells
 * GetToken whether an operand or a binary operator is due, so a token read too far must go back
 * through UngetToken. Failures come up as negative statuses, unless Error() throws first, as it
 * does in TzoExpr.
 */
#include "tzo_parser/tzo_expr.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kivo_utils/hex_digit.h"
#include "tzo_parser/tzo_exception.h"

namespace {

// These codes are positive because token::type also carries the negative Status values. GetUnaryOp
// recognises a unary operator by the range UN_NOT to UN_SWAP16, so a new unary code has to fall
// inside that range and a binary code outside it.
enum OpCode {
    OP_AND = 1,
    OP_BIT_AND = 2,
    OP_BIT_OR = 3,
    OP_BIT_XOR = 4,
    OP_DIV = 5,
    OP_EQ = 6,
    OP_GREAT = 7,
    OP_GREAT_EQ = 8,
    OP_LESS = 9,
    OP_LESS_EQ = 10,
    OP_MINUS = 11,
    OP_MOD = 12,
    OP_MUL = 13,
    OP_NOTEQ = 14,
    OP_OR = 15,
    OP_PLUS = 16,
    OP_SHL = 17,
    OP_SHR = 18,
    OP_XOR = 19,
    UN_NOT = 71,
    UN_NEG = 72,
    UN_INV = 73,
    UN_PLUS = 74,
    UN_POW2 = 75,
    UN_POW2_W = 76,
    UN_LOG2 = 77,
    UN_LOG2_W = 78,
    UN_SWAP32 = 79,
    UN_SWAP16 = 80,
    TOKEN_VALUE = 103,
};

struct OpEntry {
    int type;
    int pri;
    const char* st;
};

const OpEntry kUnaryOps[] = {
    {UN_POW2, 0, ":"}, {UN_POW2_W, 0, "POW2"}, {UN_LOG2, 0, "'"}, {UN_LOG2_W, 0, "LOG2"},   {UN_NOT, 0, "!"},
    {UN_NEG, 0, "-"},  {UN_INV, 0, "~"},       {UN_PLUS, 0, "+"}, {UN_SWAP32, 0, "SWAP32"}, {UN_SWAP16, 0, "SWAP16"},
};

// Priority 1 binds tightest and 9 loosest; expr() starts at 9, so a looser level would need a
// change there too. binaryPriority() returns the first entry of a type, so two spellings of one
// operator must have the same priority.
const OpEntry kBinaryOps[] = {
    {OP_MOD, 1, "%"},
    {OP_MUL, 1, "*"},
    {OP_DIV, 1, "/"},
    {OP_PLUS, 2, "+"},
    {OP_MINUS, 2, "-"},
    {OP_SHL, 3, "<<"},
    {OP_SHL, 3, "SHIFT_L"},
    {OP_SHR, 3, ">>"},
    {OP_SHR, 3, "SHIFT_R"},
    {OP_GREAT, 4, ">"},
    {OP_GREAT, 4, "GREAT"},
    {OP_GREAT_EQ, 4, ">="},
    {OP_GREAT_EQ, 4, "GREAT_EQ"},
    {OP_LESS, 4, "<"},
    {OP_LESS, 4, "LESS"},
    {OP_LESS_EQ, 4, "<="},
    {OP_LESS_EQ, 4, "LESS_EQ"},
    {OP_EQ, 5, "=="},
    {OP_EQ, 5, "EQ"},
    {OP_NOTEQ, 5, "!="},
    {OP_NOTEQ, 5, "NOTEQ"},
    {OP_BIT_AND, 6, "&"},
    {OP_BIT_AND, 6, "BIT_AND"},
    {OP_BIT_OR, 7, "|"},
    {OP_BIT_OR, 7, "BIT_OR"},
    {OP_BIT_XOR, 7, "^"},
    {OP_BIT_XOR, 7, "BIT_XOR"},
    {OP_AND, 8, "&&"},
    {OP_AND, 8, "AND"},
    {OP_OR, 9, "||"},
    {OP_OR, 9, "OR"},
    {OP_XOR, 9, "XOR"},
};

int binaryPriority(int type)
{
    for (const OpEntry& e : kBinaryOps) {
        if (e.type == type) {
            return e.pri;
        }
    }
    return -1;
}

// Longest entry of the table that the input starts with; ties: first in table order.
template <size_t N>
const OpEntry* longestMatch(const OpEntry (&table)[N], const char* s)
{
    // Length decides, not table order: ">=" wins over ">" and "GREAT_EQ" over "GREAT", although
    // the shorter ones stand first. The result stays null when nothing fits, which includes the
    // end of the text.
    const OpEntry* best = nullptr;
    size_t bestLen = 0;
    for (const OpEntry& e : table) {
        size_t len = strlen(e.st);
        if (len > bestLen && strncmp(s, e.st, len) == 0) {
            best = &e;
            bestLen = len;
        }
    }
    return best;
}

u_int64_t applyUnary(int type, u_int64_t v)
{
    switch (type) {
        case UN_POW2:
        // The modulo keeps the shift count below 64, as a larger one is undefined in C++; an
        // operand of 64 therefore gives 1 again.
        case UN_POW2_W: return (u_int64_t)1 << (v % 64);
        case UN_LOG2:
        case UN_LOG2_W: {
            if (v == 0) {
                return 0;
            }
            u_int64_t n = 0;
            // Rounds up to the next power: for v = 5 the loop passes 1, 2 and 4 and stops at 8,
            // giving 3. The bound is tested before the shift, so a value above 2^63 ends with 64
            // and never shifts by 64.
            while (n < 64 && ((u_int64_t)1 << n) < v) {
                n++;
            }
            return n;
        }
        case UN_NOT: return v == 0 ? 1 : 0;
        // Unsigned wrap-around: -1 becomes the largest 64-bit value, which also compares as larger
        // than 1.
        case UN_NEG: return (u_int64_t)0 - v;
        case UN_INV: return ~v;
        // Both swaps work on the low 32 bits and drop the rest. Here 0x11223344 turns into
        // 0x44332211; UN_SWAP16 swaps the bytes within each half instead and gives 0x22114433.
        case UN_SWAP32: {
            u_int32_t w = (u_int32_t)v;
            return ((w & 0xff) << 24) | ((w & 0xff00) << 8) | ((w >> 8) & 0xff00) | (w >> 24);
        }
        case UN_SWAP16: {
            u_int32_t w = (u_int32_t)v;
            return ((w & 0x00ff00ffu) << 8) | ((w >> 8) & 0x00ff00ffu);
        }
        default: return v;
    }
}

}  // namespace

// Text after the expression is not an error: for "1 2" the value is 1 and two characters are
// consumed, the blank included, because GetToken skips it while looking for an operator. On
// failure neither *pstr nor *result is changed.
int Expr::expr(char** pstr, u_int64_t* result)
{
    str = *pstr;
    initial_arg = *pstr;
    state = was_bin;
    // Has to be reset on each call: a throwing Error() or a refused nesting level leaves the
    // counter raised, and one evaluator may be used many times.
    depth = 0;
    u_int64_t value = 0;
    int rc = GetBinaryOp(&value, 9);
    if (rc != 0 && rc != ERR_BIN_EXPECTED) {
        return rc;
    }
    *result = value;
    int consumed = (int)(str - *pstr);
    *pstr += consumed;
    return consumed;
}

// Returns the status only if Error() comes back; an Error() that throws ends the evaluation here.
int Expr::ErrorReport(const std::string& msg, int status)
{
    Error(msg);
    return status;
}

// Handles one priority level and folds it from the left, so 10-4-3 is (10-4)-3 = 3. For 2+3*4,
// level 1 reads 2 and puts the "+" back; level 2 takes it, asks level 1 for the right side, gets
// 12 and ends with 14.
int Expr::GetBinaryOp(u_int64_t* val, int priority)
{
    u_int64_t left = 0, right = 0;
    int rc = priority == 1 ? GetUnaryOp(&left) : GetBinaryOp(&left, priority - 1);
    if (rc != 0) {
        return rc;
    }
    for (;;) {
        const char* savedStr = str;
        int savedState = state;
        token t;
        GetToken(&t);
        // An operator of another level, or the end of the expression, goes back unread so that a
        // looser level or the closing parenthesis check can see it. With a type of zero or less
        // there is no operator at all.
        if (t.type <= 0 || binaryPriority(t.type) != priority) {
            UngetToken(t);
            *val = left;
            return 0;
        }
        rc = priority == 1 ? GetUnaryOp(&right) : GetBinaryOp(&right, priority - 1);
        if (rc != 0) {
            // Steps back to before the operator, so that str does not point into a half-read right
            // side.
            str = savedStr;
            state = savedState;
            return rc;
        }
        switch (t.type) {
            case OP_MOD:
                if (right == 0) {
                    return ErrorReport("Zero modulo attempt.\n", ERR_DIV_ZERO);
                }
                left %= right;
                break;
            case OP_MUL: left *= right; break;
            case OP_DIV:
                if (right == 0) {
                    return ErrorReport("Zero divide attempt.\n", ERR_DIV_ZERO);
                }
                left /= right;
                break;
            case OP_PLUS: left += right; break;
            case OP_MINUS: left -= right; break;
            case OP_SHL: left <<= (right % 64); break;
            case OP_SHR: left >>= (right % 64); break;
            case OP_GREAT: left = left > right; break;
            case OP_GREAT_EQ: left = left >= right; break;
            case OP_LESS: left = left < right; break;
            case OP_LESS_EQ: left = left <= right; break;
            case OP_EQ: left = left == right; break;
            case OP_NOTEQ: left = left != right; break;
            case OP_BIT_AND: left &= right; break;
            case OP_BIT_OR: left |= right; break;
            case OP_BIT_XOR: left ^= right; break;
            // The right side has already been evaluated at this point, so there is no short
            // circuit: 0 && 1/0 still fails with a zero divide.
            case OP_AND: left = (left != 0 && right != 0); break;
            case OP_OR: left = (left != 0 || right != 0); break;
            case OP_XOR: left = ((left != 0) != (right != 0)); break;
            default: break;
        }
    }
}

// Prefix operators apply from right to left through recursion: in !~0 the ~ gives all ones and the
// ! then gives 0. They bind tighter than the binary ones, so -2+3 is 1.
int Expr::GetUnaryOp(u_int64_t* val)
{
    token t;
    GetToken(&t);
    if (t.type >= UN_NOT && t.type <= UN_SWAP16) {
        // The counter is shared with the parentheses in GetToken, so a long run of "-" signs is
        // limited as well as deep brackets; both use up call stack.
        if (++depth > MAX_NESTING) {
            return ErrorReport("Expression \"" + std::string(initial_arg) + "\" is nested too deeply.\n", ERR_TOO_DEEP);
        }
        u_int64_t operand = 0;
        int rc = GetUnaryOp(&operand);
        depth--;
        if (rc != 0) {
            return rc;
        }
        *val = applyUnary(t.type, operand);
        return 0;
    }
    if (t.type == TOKEN_VALUE) {
        *val = t.value;
        return 0;
    }
    UngetToken(t);
    // Neither operator nor operand was found, so the type is the negative status that GetToken put
    // there.
    return t.type;
}

// Restores position and state together; with only one of them put back, the same text would be
// read as the wrong kind of token. beg lies after the skipped blanks, so those stay consumed.
void Expr::UngetToken(const token& t)
{
    str = t.beg;
    state = t.sta;
}

void Expr::GetToken(token* pt)
{
    while (*str == ' ' || *str == '\t' || *str == '\n' || *str == '\r') {
        str++;
    }
    pt->beg = str;
    pt->sta = state;
    pt->value = 0;
    // After an operand only a binary operator can follow. Without this flag "-" could not be told
    // apart as minus or negation.
    if (state == was_opr) {
        const OpEntry* op = longestMatch(kBinaryOps, str);
        if (!op) {
            pt->type = ERR_BIN_EXPECTED;
            return;
        }
        str += strlen(op->st);
        pt->type = op->type;
        state = was_bin;
        return;
    }
    // Operators are tried before names, otherwise GetName would swallow POW2 or LOG2 as a
    // variable. The state stays was_bin, since an operand is still due.
    const OpEntry* un = longestMatch(kUnaryOps, str);
    if (un) {
        str += strlen(un->st);
        pt->type = un->type;
        return;
    }
    int rc;
    // Must come before the name test, because 0x10 consists of valid name characters and would be
    // looked up as a variable.
    if (str[0] == '0' && (str[1] == 'x' || str[1] == 'b')) {
        rc = GetNumb(&pt->value);
    } else if (valid_name(*str)) {
        rc = GetName(&pt->value);
    } else if (*str == '(') {
        if (++depth > MAX_NESTING) {
            pt->type =
                ErrorReport("Expression \"" + std::string(initial_arg) + "\" is nested too deeply.\n", ERR_TOO_DEEP);
            return;
        }
        const char* open = str;
        str++;
        // Starts again at the loosest level inside the parentheses. It returns with the first
        // token it could not use put back and the blanks before it skipped, so ")" can be tested
        // directly, also in "( 1 )".
        rc = GetBinaryOp(&pt->value, 9);
        depth--;
        if (rc == 0) {
            if (*str == ')') {
                str++;
            } else {
                const char* at = str;
                str = open;
                if (*at == '\0') {
                    rc = ErrorReport("Unexpected end in expression \"" + std::string(initial_arg) +
                                         "\" - right parentheses expected.\n",
                                     ERR_RIGHT_PAR);
                } else {
                    rc = ErrorReport("Instead of\"" + std::string(at) + "\" right parentheses expected.\n",
                                     ERR_RIGHT_PAR);
                }
            }
        }
    } else if (*str == '\0') {
        rc = ErrorReport(
            "Unexpected end in expression \"" + std::string(initial_arg) + "\" - value or unary operation expected.\n",
            ERR_VALUE);
    } else {
        rc = ErrorReport("Instead of \"" + std::string(str) + "\" value or unary operation expected.\n", ERR_VALUE);
    }
    if (rc != 0) {
        pt->type = rc;
        return;
    }
    pt->type = TOKEN_VALUE;
    state = was_opr;
}

bool Expr::valid_digit(char ch, int radix)
{
    if (ch >= '0' && ch <= '9') {
        return ch - '0' < radix;
    }
    if (radix == 16) {
        return (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    }
    return false;
}

// Digits and dots belong to names, so a.b is a single name, and 3AND4 is one too: a word operator
// needs a blank after the operand before it.
bool Expr::valid_name(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '.';
}

int Expr::GetNumb(u_int64_t* val)
{
    const char* start = str;
    int radix = def_radix;
    if (str[0] == '0' && str[1] == 'x') {
        radix = 16;
        str += 2;
    } else if (str[0] == '0' && str[1] == 'b') {
        radix = 2;
        str += 2;
    }
    if (!valid_digit(*str, radix)) {
        return ErrorReport("\"" + std::string(start) + "\" -- bad constant syntax.\n", ERR_BAD_NUMBER);
    }
    u_int64_t v = 0;
    while (valid_digit(*str, radix)) {
        // Values beyond 64 bits wrap, so only the low 64 bits of a longer constant remain. 0b101
        // runs through 1, 2 and 5.
        v = v * (u_int64_t)radix + (u_int64_t)hex_digit_value(*str);
        str++;
    }
    *val = v;
    return 0;
}

// Takes the whole run of name characters and decides afterwards: only digits of def_radix make it
// a number, anything else is looked up. With radix 10, 12 is a number and 2a a name.
int Expr::GetName(u_int64_t* val)
{
    const char* start = str;
    bool allDigits = true;
    while (valid_name(*str)) {
        if (!valid_digit(*str, def_radix)) {
            allDigits = false;
        }
        str++;
    }
    std::string name(start, str);
    if (allDigits) {
        u_int64_t v = 0;
        for (char c : name) {
            v = v * (u_int64_t)def_radix + (u_int64_t)hex_digit_value(c);
        }
        *val = v;
        return 0;
    }
    if (ResolveName(name.c_str(), val) != 0) {
        return ErrorReport("Symbolic name \"" + name + "\" not resolved.\n", ERR_BAD_NAME);
    }
    return 0;
}

// The variable's text must be a number in full. Base 0 lets strtoul read 0x1F as 31 and 010 as 8,
// while a literal 010 in an expression is read with def_radix as 10. Empty text gives 0. GetName
// reports any non-zero result as an unresolved name.
int TzoExpr::ResolveName(const char* name, u_int64_t* val)
{
    if (!_varsMap) {
        return ERR_BAD_NAME;
    }
    AttrsMap::const_iterator it = _varsMap->find(name);
    if (it == _varsMap->end()) {
        return ERR_BAD_NAME;
    }
    const char* text = it->second.c_str();
    char* end = nullptr;
    errno = 0;
    *val = strtoul(text, &end, 0);
    return *end == '\0' ? 0 : ERR_BAD_NUMBER;
}

// As this throws, callers of a TzoExpr have to expect an exception as well as a negative status.
void TzoExpr::Error(const std::string& message)
{
    throw TzoException("Expression evaluation error: " + message);
}

const char* TzoExpr::statusStr(int status)
{
    switch (status) {
        case ERR_BAD_NAME: return "Variable Name not resolved";
        case ERR_BAD_NUMBER: return "Bad constant syntax";
        case ERR_DIV_ZERO: return "Divide zero attempt";
        case ERR_BIN_EXPECTED: return "Binary operation expected ";
        case ERR_VALUE: return "Value expected";
        case ERR_RIGHT_PAR: return "Right parentheses expected";
        case ERR_TOO_DEEP: return "Expression nested too deeply";
        default: return "Unknown error";
    }
}
