// Recursive-descent evaluator of unsigned 64-bit integer expressions used by
// register descriptions (inst_if, field conditions, $(...) expansions).
// Every evaluator keeps its own parse state, so evaluators of different
// objects can run on different threads at the same time.
#pragma once

#include <string>

#include "tzo_parser/tzo_types.h"

class Expr {
public:
    enum Status {
        ERR_RIGHT_PAR = -1,     // right parenthesis expected
        ERR_VALUE = -2,         // value expected
        ERR_BIN_EXPECTED = -3,  // binary operation expected (ends an expression)
        ERR_DIV_ZERO = -4,      // division or modulo by zero
        ERR_BAD_NUMBER = -5,    // bad constant syntax
        ERR_BAD_NAME = -6,      // name not resolved
        ERR_TOO_DEEP = -7,      // nesting deeper than MAX_NESTING
    };
    // Parentheses and unary operators nested deeper than this are refused.
    static const int MAX_NESTING = 256;

    Expr() : def_radix(10) {}
    virtual ~Expr() {}

    // Evaluates the expression at *pstr. On success stores the value, moves
    // *pstr past the consumed text and returns the number of characters consumed;
    // on failure returns a negative status.
    int expr(char** pstr, u_int64_t* result);

    virtual int ResolveName(const char* name, u_int64_t* val) = 0;
    virtual void Error(const std::string& message) = 0;

protected:
    int def_radix;

private:
    enum { was_bin = 0, was_opr = 1 };
    struct token {
        const char* beg;
        int sta;
        int type;
        u_int64_t value;
    };

    int GetBinaryOp(u_int64_t* val, int priority);
    int GetUnaryOp(u_int64_t* val);
    void GetToken(token* pt);
    void UngetToken(const token& t);
    int GetNumb(u_int64_t* val);
    int GetName(u_int64_t* val);
    int ErrorReport(const std::string& msg, int status);
    static bool valid_digit(char ch, int radix);
    static bool valid_name(char ch);

    const char* str = nullptr;
    const char* initial_arg = nullptr;
    int state = was_bin;
    int depth = 0;
};

class TzoExpr : public Expr {
public:
    TzoExpr() : _varsMap(nullptr) {}
    void setVars(AttrsMap* varsMap) { _varsMap = varsMap; }
    int ResolveName(const char* name, u_int64_t* val) override;
    // Throws TzoException "Expression evaluation error: <message>".
    void Error(const std::string& message) override;
    static const char* statusStr(int status);

private:
    AttrsMap* _varsMap;
};
